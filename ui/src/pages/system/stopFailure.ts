// Why a process could not be stopped, in the user's language: the native
// side's refusals and failures by the form of their text.

type Translate = (en: string, zh: string) => string;

/**
 * The failures of `stop_process` the page knows, each with a stable code, the
 * form of the native text and its Chinese. Values keep the native writing.
 */
export const STOP_FAILURES: { code: string; pattern: RegExp; zh: (v: string[]) => string }[] = [
  { code: 'stop-itself', pattern: /^refused: this is palvo itself$/, zh: () => '拒绝结束：这是 Palvo 自身' },
  { code: 'stop-first-process', pattern: /^refused: the first process of the machine$/, zh: () => '拒绝结束：这是系统的第一个进程' },
  { code: 'stop-own-child', pattern: /^refused: this process belongs to palvo itself$/, zh: () => '拒绝结束：此进程属于 Palvo 自身（例如它的窗口页面）' },
  { code: 'stop-not-a-pid', pattern: /^refused: (\d+) is not a process id$/, zh: (v) => `拒绝结束：${v[0]} 不是进程号` },
  { code: 'stop-gone', pattern: /^process (\d+) is no longer running$/, zh: (v) => `进程 ${v[0]} 已不再运行` },
  { code: 'stop-renamed', pattern: /^process (\d+) now has another name: "(.*)", not "(.*)"$/, zh: (v) => `进程 ${v[0]} 现在名为“${v[1]}”，而不是“${v[2]}”` },
];

/** A failure of `stop_process` for people: translated when the page knows its form, else as it came. */
export function stopFailureText(text: string, t: Translate): string {
  for (const form of STOP_FAILURES) {
    const match = text.match(form.pattern);
    if (match) return t(text, form.zh(match.slice(1)));
  }
  return text;
}
