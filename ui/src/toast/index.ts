export { ToastProvider } from './ToastProvider';
export { useToast } from './useToast';
export { TOAST_LIFETIME_MS, TOAST_LIMIT, type Toast, type ToastApi, type ToastText, type ToastTone } from './context';
export { deletionToast } from './deletionToast';
export { useDeletionToast } from './useDeletionToast';
