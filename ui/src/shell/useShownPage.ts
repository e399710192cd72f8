// The page the window shows, kept in the address's fragment ("#system"):
// when the window loads its page anew (the shell reloads it after the page's
// process ended), the interface comes back on the page it showed.
import { useEffect, useState } from 'react';
import { isPageId, type PageId } from './pages';

/** The page an address fragment names; Overview for none or an unknown one. */
export function pageOfFragment(fragment: string): PageId {
  const id = fragment.startsWith('#') ? fragment.slice(1) : fragment;
  return isPageId(id) ? id : 'overview';
}

export function useShownPage() {
  const [page, setPage] = useState<PageId>(() => pageOfFragment(window.location.hash));
  useEffect(() => {
    // Replaced, not pushed: the window has no back and forward of its own.
    if (window.location.hash !== `#${page}`) window.history.replaceState(window.history.state, '', `#${page}`);
  }, [page]);
  return [page, setPage] as const;
}
