// The start-up record, asked for as soon as the page's script runs: the entry
// imports this module first, so the call goes out before React and the pages
// are evaluated and the native side reads the settings meanwhile. A failure
// is shown by the root, which takes this call over.
import { commandApi, type BootstrapView } from './bridge';

export const startup: Promise<BootstrapView> = commandApi.bootstrap();
startup.catch(() => undefined);
