// The recorded removal runs, newest first, with their totals and entries, and
// a way to put back what a run moved to the Trash.
import { ChevronDown, Clock, FolderOpen, History, Trash2, Undo2 } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { commandApi, failureDetail, failureSaid, failureText, type InTrashView, type Session, type SkippedView, type UndoResultView } from '../../bridge';
import { Button, ConfirmDialog, CutText, EmptyState, InlineError, PageHeader } from '../../components';
import { formatBytes, formatCount, formatDateTime, plural } from '../../format/format';
import { useIncrementalList } from '../../hooks/useIncrementalList';
import { useI18n } from '../../i18n/useI18n';
import { useToast } from '../../toast/useToast';
import { EntryList } from './EntryList';
import { runTitleText } from '../../catalogue/texts';
import { messageText } from '../../catalogue/messages';
import { undoStartedHere, useHistoryRuns } from './useHistoryRuns';
import { effectiveHistoryKeep, entryCount, freedSize, isRestorable, isTrashAway, keptSize, offersRestore, permanentEntries, restoredWhole, HISTORY_KEEP_MAX } from './runFacts';
import { causeCountText, causeLabel, causeOf, causeSentences, causeText, type UnknownCause } from './unknownCause';
import { permanentNote, undoToastText } from './undoOutcome';
import { UndoWarnings } from './UndoWarnings';
import { ShowMore } from '../ShowMore';
import './history.css';

/**
 * Entries of the open card's run the list carries, as many as it draws; the
 * counts cover them all. The native side answers these from the run's
 * summary without reading its history file whole.
 */
const ENTRIES_LISTED = 40;

/** What the native side answers for a run whose record is gone (the second from a program before the first). */
const RECORD_GONE = new Set(['history-run-gone', 'no-history-session']);

function isRecordGone(failure: unknown): boolean {
  return failure != null && RECORD_GONE.has(failureSaid(failure).code);
}

export interface HistoryPageProps {
  /**
   * How many runs the settings keep; the page asks for that many. Without it
   * the page asks for the most the native side ever keeps.
   */
  historyKeep?: number;
  /** How many deletions run now: the list is read again when one starts or ends. */
  deletionsRunning?: number;
}

export function HistoryPage({ historyKeep = HISTORY_KEEP_MAX, deletionsRunning = 0 }: HistoryPageProps) {
  const { t, bin } = useI18n();
  const toast = useToast();
  const limit = effectiveHistoryKeep(historyKeep);
  const [openId, setOpenId] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Session | null>(null);
  const [restoring, setRestoring] = useState(false);
  const [warnings, setWarnings] = useState<SkippedView[]>([]);
  // The run whose undo found its record gone.
  const [goneId, setGoneId] = useState<string | null>(null);

  // An undo a page before a reload started says how it ended as this page's own would.
  const undoEnded = useCallback(
    (result: UndoResultView) => {
      toast.push(undoToastText(result, t, bin), result.restored > 0 ? 'success' : 'danger');
      setWarnings(result.warnings ?? []);
    },
    [toast, t, bin],
  );
  const { runs, loadError, loading, reload } = useHistoryRuns(limit, ENTRIES_LISTED, openId, deletionsRunning, undoEnded);
  const cards = useIncrementalList(runs.length);

  // What the chosen run still has in the Trash, read when its dialog opens:
  // the dialog promises only what an undo can bring back, and its confirm
  // button waits for the count.
  const [counted, setCounted] = useState<{ id: string; found: InTrashView | null; failure: unknown } | null>(null);
  useEffect(() => {
    if (!chosen) return;
    let live = true;
    commandApi.historyInTrash(chosen.id).then(
      (found) => live && setCounted({ id: chosen.id, found, failure: null }),
      (failure: unknown) => live && setCounted({ id: chosen.id, found: null, failure }),
    );
    return () => {
      live = false;
    };
  }, [chosen]);
  const count = chosen && counted?.id === chosen.id ? counted : null;
  const inTrash = count?.found ?? null;
  // A run whose record went while the page showed it, found by the count, the undo or a reading of
  // the list that no longer has it (a list of every run: one cut at the limit may leave out a run
  // kept beside the newest): the list is read again, so its card goes too.
  const listedWhole = !loading && loadError === null && runs.length < limit;
  const recordGone =
    chosen !== null && (goneId === chosen.id || isRecordGone(count?.failure) || (listedWhole && !runs.some((run) => run.id === chosen.id)));
  useEffect(() => {
    if (recordGone) void reload();
  }, [recordGone, reload]);
  // Nothing to put back, the run still going, or its record gone: the undo could not do what the button says.
  // Another failure of the count leaves the undo to say what it finds.
  const nothingToRestore = recordGone || (inTrash !== null && (inTrash.count === 0 || inTrash.running));
  const unknown = inTrash?.unknown ?? 0;

  const restore = async () => {
    if (!chosen) return;
    setRestoring(true);
    try {
      const result = await undoStartedHere(chosen.id, () => commandApi.historyUndo(chosen.id));
      toast.push(undoToastText(result, t, bin), result.restored > 0 ? 'success' : 'danger');
      setWarnings(result.warnings ?? []);
      setChosen(null);
      await reload();
    } catch (failure) {
      // The dialog says so itself, the button turns off and the list is read again.
      if (isRecordGone(failure)) {
        setGoneId(chosen.id);
      } else {
        toast.push(failureText(failure, t), 'danger', failureDetail(failure, t));
      }
    } finally {
      setRestoring(false);
    }
  };

  const openTrash = () => {
    commandApi.openTrash().catch((failure: unknown) => toast.push(failureText(failure, t), 'danger', failureDetail(failure, t)));
  };

  const kept = runs.reduce((sum, run) => sum + keptSize(run), 0);
  const restorable = runs.filter(isRestorable).length;
  // Runs whose Trash cannot be looked at now, by why, in the order the causes are met.
  const away = new Map<UnknownCause, number>();
  for (const run of runs.filter(isTrashAway)) {
    const cause = causeOf(run.unknown?.code);
    away.set(cause, (away.get(cause) ?? 0) + 1);
  }

  return (
    <div className="page history-page">
      <PageHeader
        eyebrow={t('History', '历史记录')}
        title={t('Every change, on the record.', '每一次改动，都有记录。')}
        description={t(
          'Review past cleanups and put files back from the Trash when you change your mind.',
          '查看过去的清理记录，改变主意时还可以从废纸篓还原文件。',
        )}
        actions={
          <Button icon={<FolderOpen size={15} aria-hidden="true" />} onClick={openTrash}>
            {t(`Open ${bin}`, `打开${bin}`)}
          </Button>
        }
      />
      {loadError !== null && <InlineError message={messageText(loadError, t)} />}
      <UndoWarnings warnings={warnings} onDismiss={() => setWarnings([])} />

      {runs.length > 0 && (
        <div className="history-summary">
          <div>
            <span>{t('Space kept clean', '当前已释放')}</span>
            <strong>{formatBytes(kept)}</strong>
          </div>
          <div>
            <span>{t('Cleanup sessions', '清理记录')}</span>
            <strong>{formatCount(runs.length)}</strong>
          </div>
          <div>
            <span>{t('Restorable sessions', '可还原记录')}</span>
            <strong>{formatCount(restorable)}</strong>
            {away.size > 0 && (
              <small className="history-summary-away">
                {[...away].map(([cause, n]) => causeCountText(cause, n, t)).join(t(' · ', ' · '))}
              </small>
            )}
          </div>
        </div>
      )}

      {loading ? (
        <div className="history-loading">
          <Clock size={22} aria-hidden="true" />
          {t('Reading cleanup history…', '正在读取清理历史…')}
        </div>
      ) : runs.length === 0 ? (
        <EmptyState
          icon={<History size={28} aria-hidden="true" />}
          title={t('No cleanups yet', '还没有清理记录')}
          description={t(
            'Each confirmed cleanup will appear here with its size, result and restore option.',
            '每次确认的清理都会记录在这里，并提供大小、结果与还原选项。',
          )}
        />
      ) : (
        <div className="history-list">
          {runs.slice(0, cards.shown).map((run) => (
            <RunCard
              key={run.id}
              run={run}
              open={openId === run.id}
              onToggle={() => setOpenId((current) => (current === run.id ? null : run.id))}
              onRestore={() => setChosen(run)}
            />
          ))}
          <ShowMore list={cards} total={runs.length} />
        </div>
      )}

      <ConfirmDialog
        open={chosen !== null}
        tone="default"
        busy={restoring}
        icon={<Undo2 size={22} aria-hidden="true" />}
        title={t('Restore this cleanup?', '还原这次清理？')}
        message={
          recordGone
            ? messageText({ code: 'history-run-gone', args: [] }, t)
            : count?.failure != null
            ? failureText(count.failure, t)
            : inTrash && inTrash.count === 0 && unknown > 0
            ? causeSentences(inTrash, false, t)
            : inTrash
            ? t(
                `${formatCount(inTrash.count)} ${plural(inTrash.count, 'item', 'items')} · ${formatBytes(inTrash.allocated || inTrash.logical)}`,
                `${formatCount(inTrash.count)} 项 · ${formatBytes(inTrash.allocated || inTrash.logical)}`,
              )
            : t('Counting what is still in the Trash…', '正在统计仍在废纸篓中的项目…')
        }
        note={[
          // Where nothing can be restored, the message says why; how a restore goes would only confuse.
          recordGone || (inTrash && inTrash.count === 0 && unknown > 0)
            ? ''
            : t(
                'Files still in the Trash are returned to their original folders. Anything already emptied is skipped.',
                '仍在废纸篓中的文件会回到原位置；已被清空的项目会被跳过。',
              ),
          !recordGone && inTrash && inTrash.count > 0 && unknown > 0 ? causeSentences(inTrash, true, t) : '',
          chosen && !recordGone ? permanentNote(permanentEntries(chosen), t, bin) : '',
        ]
          .filter(Boolean)
          .join(' ')}
        confirmDisabled={count === null || nothingToRestore}
        confirmLabel={t('Restore files', '还原文件')}
        cancelLabel={t('Cancel', '取消')}
        onConfirm={() => void restore()}
        onClose={() => setChosen(null)}
      />
    </div>
  );
}

interface RunCardProps {
  run: Session;
  open: boolean;
  onToggle: () => void;
  onRestore: () => void;
}

function RunCard({ run, open, onToggle, onRestore }: RunCardProps) {
  const { t, lang } = useI18n();
  const title = runTitleText(run.command, t);
  const mode = run.mode === 'trash' ? t('Moved to Trash', '已移入废纸篓') : t('Permanently removed', '已永久删除');
  // Put back whole: nothing of it is left in the Trash, nor where the Trash cannot be looked at.
  const restored = restoredWhole(run);
  const count =
    `${formatCount(run.removed)} ${t(plural(run.removed, 'item', 'items'), '项')}` + (run.failed > 0 ? ` · ${formatCount(run.failed)} ${t('failed', '失败')}` : '');
  return (
    <article className={restored ? 'history-card is-restored' : 'history-card'}>
      <button type="button" className="history-card-head" aria-expanded={open} onClick={onToggle}>
        <span className={restored ? 'history-mode is-restored' : 'history-mode'}>
          {restored ? <Undo2 size={18} aria-hidden="true" /> : <Trash2 size={18} aria-hidden="true" />}
        </span>
        <span className="history-main">
          <CutText as="strong" text={title} />
          <small>
            {formatDateTime(run.started, lang)} · {mode}
          </small>
        </span>
        <span className="history-count">
          <strong>{formatBytes(freedSize(run))}</strong>
          <small>{count}</small>
        </span>
        {restored && (
          <span className="status-chip is-restored">
            <Undo2 size={11} aria-hidden="true" />
            {t('Restored', '已还原')}
          </span>
        )}
        {run.restored && !restored && <span className="status-chip is-partly">{t('Partly restored', '部分已还原')}</span>}
        {run.running && <span className="status-chip is-going">{t('Still running', '仍在进行')}</span>}
        {run.restoring && !run.running && <span className="status-chip is-going">{t('Restoring…', '正在还原…')}</span>}
        {isTrashAway(run) && (
          <span className="status-chip is-warning" title={causeText(run.unknown, t)}>
            {causeLabel(causeOf(run.unknown?.code), t)}
          </span>
        )}
        {run.incomplete && <span className="status-chip is-warning">{t('Incomplete record', '记录不完整')}</span>}
        <span className="history-time">{(run.duration_ms / 1000).toFixed(1)}s</span>
        <ChevronDown size={17} className={open ? 'history-chevron is-open' : 'history-chevron'} aria-hidden="true" />
      </button>
      {open && <RunDetail run={run} onRestore={onRestore} />}
    </article>
  );
}

function RunDetail({ run, onRestore }: { run: Session; onRestore: () => void }) {
  const { t } = useI18n();
  const count = entryCount(run);
  const shown = run.entries.length;
  // A card just opened lists its entries once the read that asks for them answers.
  const reading = shown === 0 && count > 0;
  return (
    <div className="history-detail">
      <div className="history-detail-head">
        <span>
          {t(`${formatCount(count)} ${plural(count, 'item', 'items')} recorded`, `${formatCount(count)} 条记录`)}
          {reading
            ? t(' · reading the list…', ' · 正在读取列表…')
            : shown < count
              ? t(` · the first ${formatCount(shown)} shown`, ` · 显示前 ${formatCount(shown)} 条`)
              : ''}
        </span>
        {offersRestore(run) && (
          <Button size="sm" icon={<Undo2 size={14} aria-hidden="true" />} onClick={onRestore}>
            {t('Restore all', '全部还原')}
          </Button>
        )}
      </div>
      {run.incomplete && <p className="history-incomplete">{messageText({ code: 'history-run-incomplete', args: [String(count)] }, t)}</p>}
      <EntryList run={run} />
    </div>
  );
}
