// What the native side tells people: each code it sends with its English and
// Chinese, from core/messages.json (the one table, from which the core's English
// is made too; src/catalogue/messages.gen.ts is written from it before every
// check and build). A value that is a program's own words (git's, curl's, the
// system's) is the message's detail, shown under the sentence or as its
// tooltip: the Chinese leaves it out, the English holds it in a part in "[ ]",
// which the window leaves out and the logs keep (or in the sentence itself).
import type { MessageCode } from './ids';
import { MESSAGE_CODES } from './ids';
import { MESSAGE_FORMS } from './messages.gen';
import { formatBytes } from '../format/format';

/** A message of the native side: its code and the values put into it. */
export interface Message {
  code: string;
  args: string[];
}

type Translate = (en: string, zh: string) => string;
type Lang = 'en' | 'zh';
type Said = { en: string; zh: string; detail: string | null };

/** Every code with its texts; in a text "{N}" is value N, "{N|one|other}" a word by the count N, "{@N}" the nested message, "{N:size}" a count of bytes, "{N:place}" where applications are listed from, "[...]" what only the logs keep. */
export const MESSAGES = MESSAGE_FORMS;

/**
 * The places the core lists applications from, by the label it gives them;
 * the other places are named after the product that keeps them.
 */
const APP_SOURCES: Record<string, { en: string; zh: string }> = {
  Applications: { en: 'Applications', zh: '应用程序' },
  'User Applications': { en: 'User Applications', zh: '用户应用程序' },
  'macOS Apps': { en: 'macOS Apps', zh: 'macOS 应用' },
};

function source(name: string | undefined, lang: 'en' | 'zh'): string {
  const known = name !== undefined && Object.prototype.hasOwnProperty.call(APP_SOURCES, name) ? APP_SOURCES[name] : undefined;
  return known ? known[lang] : (name ?? '');
}

/** Where an application was found, for people: a place the page knows is translated, another shown as it came. */
export function appSourceText(name: string, t: Translate): string {
  return t(source(name, 'en'), source(name, 'zh'));
}

const PLACEHOLDER = /\{(@?)(\d+)(?::(size|place)|\|([^|{}]*)\|([^|{}]*))?\}/g;
const NESTED = /\{@(\d+)\}/;

/** A part in "[ ]": the program's own words, which the window shows under the sentence (the logs keep them). */
const LOGS_ONLY = /\[[^\]]*\]/g;

/** A text of the table with the values put in, the nested message already said. */
function fill(text: string, args: string[], lang: Lang, inner: Said | null): string {
  return text.replace(LOGS_ONLY, '').replace(PLACEHOLDER, (_all, nested: string, digits: string, kind?: string, one?: string, other?: string) => {
    if (nested) return inner ? inner[lang] : '';
    const value = args[Number(digits)];
    if (value === undefined) return '';
    if (kind === 'size') return formatBytes(Number(value));
    if (kind === 'place') return source(value, lang);
    if (one !== undefined) return value === '1' ? one : (other ?? '');
    return value;
  });
}

const CODES: ReadonlySet<string> = new Set(MESSAGE_CODES);

/** Whether the page knows the code. */
export function isMessageCode(code: string): code is MessageCode {
  return CODES.has(code);
}

/**
 * Whether two paths the core wrote name one place: alike, or one written from
 * the home folder ("~/a") and the other in full ("/Users/me/a"), as older
 * causes still write theirs.
 */
export function samePlace(a: string | undefined, b: string | undefined): boolean {
  if (a === undefined || b === undefined || a === '' || b === '') return false;
  if (a === b) return true;
  const [home, full] = a.startsWith('~/') ? [a, b] : [b, a];
  return home.startsWith('~/') && full.startsWith('/') && full.endsWith(home.slice(1));
}

/**
 * A message in both languages, with its detail; a code the page does not know is said as an unknown problem, its code and values as the detail.
 * `pathSaid` is the path a message around this one has named already: a message of that same path is said in brief.
 */
export function said(message: Message, pathSaid?: string): Said {
  if (!isMessageCode(message.code)) {
    const words = [message.code, ...message.args].filter((part) => part !== '').join(' ');
    return { en: 'Something went wrong.', zh: '出现了问题。', detail: words === '' ? null : words };
  }
  const whole = MESSAGE_FORMS[message.code];
  const args = message.args;
  // Said once: the message around this one has named its path already.
  const form = whole.brief !== undefined && samePlace(pathSaid, args[0]) ? whole.brief : whole;
  // The English names the nested message wherever a language leaves it out.
  const at = NESTED.exec(whole.en)?.[1];
  const n = at === undefined ? null : Number(at);
  const inner = n === null ? null : said({ code: args[n] ?? '', args: args.slice(n + 1) }, whole.namesPath ? args[0] : undefined);
  const own = whole.detail !== undefined ? (args[whole.detail] ?? null) : null;
  return { en: fill(form.en, args, 'en', inner), zh: fill(form.zh, args, 'zh', inner), detail: inner?.detail ?? own };
}

/** A message's sentence in the window's language. */
export function messageText(message: Message, t: Translate): string {
  const both = said(message);
  return t(both.en, both.zh);
}

/** The program's own words under a message (curl's, git's, the system's) when its sentence does not already hold them; else null. */
export function messageDetail(message: Message, t: Translate): string | null {
  const both = said(message);
  return both.detail !== null && !t(both.en, both.zh).includes(both.detail) ? both.detail : null;
}

/** A note of several parts, each in the window's language, joined as the core joins them. */
export function notesText(notes: readonly Message[] | undefined, t: Translate): string {
  return (notes ?? []).map((note) => messageText(note, t)).join(' · ');
}

/** The details of a note's parts, one a line; null when none has one. */
export function notesDetail(notes: readonly Message[] | undefined, t: Translate): string | null {
  const details = (notes ?? []).map((note) => messageDetail(note, t)).filter((detail): detail is string => detail !== null);
  return details.length > 0 ? details.join('\n') : null;
}
