// The toast stack of the nearest ToastProvider.
import { useContext } from 'react';
import { ToastContext, type ToastApi } from './context';

export function useToast(): ToastApi {
  const api = useContext(ToastContext);
  if (!api) throw new Error('useToast must be used inside ToastProvider');
  return api;
}
