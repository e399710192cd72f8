export { ToastProvider } from './ToastProvider';
export { useToast } from './useToast';
export { TOAST_LIFETIME_MS, TOAST_LIMIT, type Toast, type ToastApi, type ToastTone } from './context';
