// The start-up record, asked for as soon as the page's script runs: the entry
// imports this module first, so the call goes out before React and the pages
// are evaluated and the native side reads the settings meanwhile. A failure
// is shown by the root, which takes this call over. Beside it, what the
// native side kept of the deletions (one running, the last one's outcome),
// which the workspaces take up: the page may be a reload of one that ended.
import { commandApi, type BootstrapView, type DeletionStateView } from './bridge';

export const startup: Promise<BootstrapView> = commandApi.bootstrap();
startup.catch(() => undefined);

export const deletions: Promise<DeletionStateView> = commandApi.deletionState();
deletions.catch(() => undefined);
