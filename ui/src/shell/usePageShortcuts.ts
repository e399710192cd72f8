// Command or Control with 1 to 8 shows a page, whatever dialog is open.
import { useEffect } from 'react';
import { pageForShortcut, type PageId } from './pages';

export function usePageShortcuts(show: (page: PageId) => void) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const page = pageForShortcut(event);
      if (!page) return;
      event.preventDefault();
      show(page);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [show]);
}
