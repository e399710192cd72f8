// The application list as the search field narrows it.
import type { AppInfo } from '../../bridge';

/**
 * The applications whose name, bundle identifier or publisher contains the
 * trimmed search text, ignoring case; all of them, in their order, when the
 * search is blank. The order is the inventory's: the page never sorts.
 */
export function filterApps(apps: readonly AppInfo[], search: string): readonly AppInfo[] {
  const needle = search.trim().toLowerCase();
  if (needle === '') return apps;
  return apps.filter((app) =>
    [app.name, app.bundle_id, app.publisher].some((field) => field != null && field.toLowerCase().includes(needle)),
  );
}
