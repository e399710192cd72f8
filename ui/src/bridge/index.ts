// The interface's door to the native side.
export { commandApi, type CommandApi } from './commandApi';
export type { StopListening } from './native';
export {
  CANCELLED_TEXT,
  cancelJobQuietly,
  errorText,
  failureDetail,
  failureMessage,
  failureSaid,
  failureText,
  isCancelledError,
  listenJob,
  newJobId,
  openFolderDialog,
} from './jobs';
export type * from './types';
