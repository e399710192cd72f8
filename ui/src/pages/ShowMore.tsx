// The end of a list drawn a slice at a time: draws the next slice when it
// comes near the visible area, or when pressed.
import { Button } from '../components';
import { formatCount } from '../format/format';
import type { IncrementalList } from '../hooks/useIncrementalList';
import { useI18n } from '../i18n/useI18n';
import './lists.css';

export function ShowMore({ list, total }: { list: IncrementalList; total: number }) {
  const { t } = useI18n();
  const { shown, more, sentinel } = list;
  if (shown >= total) return null;
  const rest = formatCount(total - shown);
  return (
    <div ref={sentinel} className="list-more">
      <Button variant="ghost" size="sm" onClick={more}>
        {t(`Show ${rest} more`, `再显示 ${rest} 条`)}
      </Button>
    </div>
  );
}
