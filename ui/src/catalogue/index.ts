export { CATEGORY_IDS, LOCK_REASON_IDS, type CategoryId, type LockReasonId } from './ids';
export { CATEGORY_META, CATEGORY_ORDER, categoryName, isCategoryId, type CategoryMeta, type Tone } from './categories';
export { LOCK_TEXTS, PHASE_TEXTS, lockReasonText, lockedItemText, phaseTitle, skipReasonText } from './texts';
export { MESSAGES, appSourceText, messageDetail, messageText, notesDetail, notesText, type Message } from './messages';
