// The category and lock-reason ids and the message codes of the core, from the generated list.
import { CATEGORY_IDS, LOCK_REASON_IDS, MESSAGE_CODES } from './ids.gen';

export { CATEGORY_IDS, LOCK_REASON_IDS, MESSAGE_CODES };
export type CategoryId = (typeof CATEGORY_IDS)[number];
export type LockReasonId = (typeof LOCK_REASON_IDS)[number];
export type MessageCode = (typeof MESSAGE_CODES)[number];
