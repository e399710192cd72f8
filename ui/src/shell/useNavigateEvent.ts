// Follows `palvo://navigate` (the tray and a second launch send page ids).
// Ids outside the page table are ignored: the top bar needs a known page.
import { useEffect } from 'react';
import { commandApi, type StopListening } from '../bridge';
import { isPageId, type PageId } from './pages';

export function useNavigateEvent(show: (page: PageId) => void) {
  useEffect(() => {
    let stop: StopListening | null = null;
    let gone = false;
    commandApi
      .onNavigate((page) => {
        if (isPageId(page)) show(page);
      })
      .then(
        (stopListening) => {
          if (gone) stopListening();
          else stop = stopListening;
        },
        () => undefined,
      );
    return () => {
      gone = true;
      stop?.();
    };
  }, [show]);
}
