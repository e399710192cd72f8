// Follows `palvo://navigate` (the tray and a second launch send page ids).
// Ids outside the page table are ignored: the top bar needs a known page.
import { useEffect } from 'react';
import { commandApi } from '../bridge';
import { follow } from '../hooks/follow';
import { isPageId, type PageId } from './pages';

export function useNavigateEvent(show: (page: PageId) => void) {
  useEffect(
    () =>
      follow(() =>
        commandApi.onNavigate((page) => {
          if (isPageId(page)) show(page);
        }),
      ),
    [show],
  );
}
