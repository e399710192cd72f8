// The category and lock-reason ids of the core, from the generated list.
import { CATEGORY_IDS, LOCK_REASON_IDS } from './ids.gen';

export { CATEGORY_IDS, LOCK_REASON_IDS };
export type CategoryId = (typeof CATEGORY_IDS)[number];
export type LockReasonId = (typeof LOCK_REASON_IDS)[number];
