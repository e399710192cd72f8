// Why History cannot tell whether an item is still in the Trash, worded for
// each place the page says it: a row, a card, the summary and the restore dialog.
import type { InTrashView, Message } from '../../bridge';
import { messageText } from '../../catalogue/messages';
import { formatCount } from '../../format/format';

type Translate = (en: string, zh: string) => string;

/** The reasons an undo gives for an item it cannot look at, as the core codes them. */
export type UnknownCause = 'undo-trash-away' | 'undo-trash-unreadable' | 'undo-trash-not-folder' | 'undo-cannot-tell';

const CAUSES: readonly UnknownCause[] = ['undo-trash-away', 'undo-trash-unreadable', 'undo-trash-not-folder', 'undo-cannot-tell'];

/** The cause a code names; a Trash away for none, or for one this page does not know. */
export function causeOf(code: string | undefined): UnknownCause {
  return CAUSES.find((cause) => cause === code) ?? 'undo-trash-away';
}

/** Why, in full, as a row's or a card's tooltip; a Trash away where nothing says why. */
export function causeText(said: Message | undefined, t: Translate): string {
  return messageText(said ?? { code: 'undo-trash-away', args: [] }, t);
}

/** The short word of a row or a card. */
export function causeLabel(cause: UnknownCause, t: Translate): string {
  switch (cause) {
    case 'undo-trash-unreadable':
      return t('Trash unreadable', '废纸篓无法读取');
    case 'undo-trash-not-folder':
      return t('Trash not a folder', '废纸篓不是文件夹');
    case 'undo-cannot-tell':
      return t('Check the Trash by hand', '需手动检查废纸篓');
    default:
      return t('Trash away', '废纸篓无法查看');
  }
}

/** The summary's count of runs of one cause. */
export function causeCountText(cause: UnknownCause, runs: number, t: Translate): string {
  const n = formatCount(runs);
  switch (cause) {
    case 'undo-trash-unreadable':
      return t(`${n} Trash unreadable`, `${n} 条废纸篓无法读取`);
    case 'undo-trash-not-folder':
      return t(`${n} Trash not a folder`, `${n} 条废纸篓不是文件夹`);
    case 'undo-cannot-tell':
      return t(`${n} to check by hand`, `${n} 条需手动检查`);
    default:
      return t(`${n} Trash away`, `${n} 条废纸篓无法查看`);
  }
}

const SENTENCES: Record<UnknownCause, string> = {
  'undo-trash-away': 'history-trash-away',
  'undo-trash-unreadable': 'history-trash-unreadable',
  'undo-trash-not-folder': 'history-trash-not-folder',
  'undo-cannot-tell': 'history-cannot-tell',
};

/** The entries an undo cannot look at now, by cause; all as a Trash away where the native side does not say why. */
export function unknownCauses(found: InTrashView): { cause: UnknownCause; count: number }[] {
  const total = found.unknown ?? 0;
  const said = found.unknown_causes ?? (total > 0 ? [{ code: 'undo-trash-away', count: total }] : []);
  const out: { cause: UnknownCause; count: number }[] = [];
  for (const { code, count } of said) {
    const cause = causeOf(code);
    const known = out.find((one) => one.cause === cause);
    if (known) known.count += count;
    else if (count > 0) out.push({ cause, count });
  }
  return out;
}

/**
 * The restore dialog's sentences on the entries it cannot look at, one per
 * cause; `others` when other entries can be put back (they are "more").
 */
export function causeSentences(found: InTrashView, others: boolean, t: Translate): string {
  return unknownCauses(found)
    .map(({ cause, count }) => {
      const code = cause === 'undo-trash-away' && others ? 'history-trash-away-more' : SENTENCES[cause];
      return messageText({ code, args: [String(count)] }, t);
    })
    .join(' ');
}
