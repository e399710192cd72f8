// Where a folder's space goes: its largest entries as a strip and a list,
// moving down into folders and back up, and the largest files below it.
import {
  ArrowLeft,
  ChevronRight,
  ExternalLink,
  FileArchive,
  FolderOpen,
  FolderSearch,
  HardDrive,
  LoaderCircle,
  RefreshCw,
  ScanLine,
} from 'lucide-react';
import { useMemo, useState, type KeyboardEvent } from 'react';
import { openFolderDialog, type BootstrapView, type FileEntry, type Node } from '../../bridge';
import { Button, CutText, InlineError, PageHeader, ProgressCard, SectionTitle } from '../../components';
import { messageText } from '../../catalogue/messages';
import { baseName, ellipsizeMiddle, formatBytes, formatCount, plural } from '../../format/format';
import { useIncrementalList } from '../../hooks/useIncrementalList';
import { useStorageExplorer } from './useStorageExplorer';
import { useI18n } from '../../i18n/useI18n';
import { breakdown, shownSize, type Slice } from './breakdown';
import { parentFolder } from './parentFolder';
import { revealQuietly } from '../reveal';
import { ShowMore } from '../ShowMore';
import './storage.css';

export interface StoragePageProps {
  /** The start-up record; the page needs nothing of it yet. */
  bootstrap?: BootstrapView;
}

export function StoragePage(props: StoragePageProps) {
  void props;
  const { t } = useI18n();
  const explorer = useStorageExplorer();
  const { node, exploring, scanningFiles, explore } = explorer;
  const [field, setField] = useState('');
  const [edited, setEdited] = useState(false);
  const busy = exploring || scanningFiles;
  // Up goes by the key: the text of a name with bytes that are not UTF-8
  // names another folder, or none.
  const parentKey = node ? parentFolder(node.path_key) : null;
  const parentText = node ? parentFolder(node.path) : null;

  // The field shows the folder on screen until the user types into it.
  const fieldText = node && !edited ? node.path : field;

  const navigate = (path: string | null, pathKey?: string) => {
    setEdited(false);
    explore(path, pathKey);
  };

  const chooseFolder = async () => {
    if (busy) {
      setEdited(false);
      return;
    }
    const picked = await openFolderDialog({
      directory: true,
      multiple: false,
      title: t('Choose a folder to analyse', '选择要分析的文件夹'),
    }).catch(() => null);
    if (picked !== null) navigate(picked);
  };

  const onFieldKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key !== 'Enter') return;
    const path = fieldText.trim();
    if (path) navigate(path);
  };

  return (
    <div className="page storage-page">
      <PageHeader
        eyebrow={t('Storage', '存储空间')}
        title={t('See space clearly.', '看清每一寸空间。')}
        description={t(
          'Drill into folders, find the heavyweight files, and open anything in Finder.',
          '逐层查看文件夹，找到占用最大的文件，并直接在访达中打开。',
        )}
        actions={
          <>
            {parentKey !== null && (
              <Button
                variant="ghost"
                icon={<ArrowLeft size={15} aria-hidden="true" />}
                onClick={() => navigate(parentText ?? parentKey, parentKey)}
              >
                {t('Up', '上一级')}
              </Button>
            )}
            <Button icon={<FolderOpen size={15} aria-hidden="true" />} onClick={() => void chooseFolder()}>
              {t('Choose folder', '选择文件夹')}
            </Button>
          </>
        }
      />

      <div className="storage-pathbar">
        <span className="pathbar-icon">
          <HardDrive size={17} aria-hidden="true" />
        </span>
        <input
          type="text"
          value={fieldText}
          spellCheck={false}
          aria-label={t('Folder path', '文件夹路径')}
          onChange={(event) => {
            setField(event.target.value);
            setEdited(true);
          }}
          onKeyDown={onFieldKey}
        />
        <Button
          variant="primary"
          size="sm"
          icon={<ScanLine size={14} aria-hidden="true" />}
          disabled={busy}
          onClick={() => navigate(fieldText.trim() || null)}
        >
          {t('Analyse', '分析')}
        </Button>
      </div>

      {explorer.error !== null && (
        <InlineError message={explorer.errorMessage ? messageText(explorer.errorMessage, t) : explorer.error} onDismiss={explorer.clearError} />
      )}

      {exploring && (
        <ProgressCard progress={explorer.progress} title={t('Measuring folders…', '正在测量文件夹…')} onCancel={explorer.cancel} />
      )}

      {node && !exploring && (
        <>
          <Overview node={node} onOpen={navigate} />
          <LargestFiles node={node} explorer={explorer} />
        </>
      )}

      {!node && !exploring && (
        <button type="button" className="storage-start" onClick={() => navigate(null)}>
          <span>
            <RefreshCw size={25} aria-hidden="true" />
          </span>
          <strong>{t('Start with your home folder', '从用户主目录开始')}</strong>
          <small>{t('Home (~)', '用户主目录（~）')}</small>
        </button>
      )}
    </div>
  );
}

type OpenEntry = (path: string, pathKey: string) => void;

function Overview({ node, onOpen }: { node: Node; onOpen: OpenEntry }) {
  const { t } = useI18n();
  const parts = useMemo(() => breakdown(node), [node]);
  const files = formatCount(node.files);
  const dirs = formatCount(node.dirs);
  return (
    <section className="storage-overview">
      <div className="storage-overview-head">
        <div>
          <span className="field-label">{t('Current folder', '当前文件夹')}</span>
          <CutText as="h2" text={node.path}>
            {ellipsizeMiddle(node.path, 72)}
          </CutText>
        </div>
        <div className="storage-total">
          <strong>{formatBytes(parts.size)}</strong>
          <span>{t(`${files} ${plural(node.files, 'file', 'files')} · ${dirs} ${plural(node.dirs, 'folder', 'folders')}`, `${files} 个文件 · ${dirs} 个文件夹`)}</span>
        </div>
      </div>

      {parts.slices.length > 0 ? (
        <>
          <div className="storage-map" role="img" aria-label={t('Folder distribution', '文件夹占比')}>
            {parts.slices.map((slice, index) => (
              <span
                key={`${slice.child.path_key}-${index}`}
                className={`tone-${slice.tone}`}
                style={{ width: `${slice.share}%` }}
                title={`${baseName(slice.child.path)} · ${formatBytes(slice.size)}`}
              />
            ))}
            <span className="storage-map-rest" />
          </div>
          {node.folded > 0 && (
            <p className="storage-folded">
              {t(
                `${node.folded} smaller folders (${formatBytes(node.folded_size)}) are folded into the remainder.`,
                `${node.folded} 个较小文件夹（${formatBytes(node.folded_size)}）已合并显示。`,
              )}
            </p>
          )}
          <div className="storage-children">
            {parts.slices.map((slice, index) => (
              <ChildRow key={`${slice.child.path_key}-${index}`} slice={slice} parentKey={node.path_key} onOpen={onOpen} />
            ))}
            {parts.rest && (
              <div className="storage-child is-muted">
                <span className="storage-child-dot" />
                <span className="storage-child-icon">
                  <svg width={18} height={18} viewBox="0 0 24 24" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth={1.7}>
                    <path d="m12 3 8 4.5v9L12 21l-8-4.5v-9L12 3Z" />
                    <path d="m4.5 7.8 7.5 4.3 7.5-4.3M12 12.1V21" />
                  </svg>
                </span>
                <span className="storage-child-copy">
                  <strong>{t('Other folders', '其他文件夹')}</strong>
                  <small>{t('Not among the largest entries', '不在最大项目之列')}</small>
                </span>
                <span className="storage-child-size">
                  <strong>{formatBytes(parts.rest.size)}</strong>
                  <small>{parts.rest.share.toFixed(1)}%</small>
                </span>
              </div>
            )}
          </div>
        </>
      ) : (
        <div className="empty-inline">
          <FolderSearch size={21} aria-hidden="true" />
          {t('This folder has no measurable children.', '此文件夹没有可测量的子项。')}
        </div>
      )}
    </section>
  );
}

function ChildRow({ slice, parentKey, onOpen }: { slice: Slice; parentKey: string; onOpen: OpenEntry }) {
  const { t } = useI18n();
  const { child, tone } = slice;
  const navigable = child.is_dir && child.path_key !== parentKey;
  const revealLabel = t('Show in Finder', '在访达中显示');
  const body = (
    <>
      <span className={`storage-child-dot tone-${tone}`} />
      <span className="storage-child-icon">
        {child.is_dir ? <FolderOpen size={19} aria-hidden="true" /> : <FileArchive size={19} aria-hidden="true" />}
      </span>
      <span className="storage-child-copy">
        <strong title={baseName(child.path)}>{baseName(child.path)}</strong>
        <small title={child.path}>
          {ellipsizeMiddle(child.path, 62)}
          {!child.readable && ` · ${t('partially unreadable', '部分不可读')}`}
        </small>
        <span className="storage-mini-track">
          <span className={`tone-${tone}`} style={{ width: `${slice.share}%` }} />
        </span>
      </span>
      <span className="storage-child-size">
        <strong>{formatBytes(slice.size)}</strong>
        <small>{slice.share.toFixed(1)}%</small>
      </span>
      {navigable && <ChevronRight className="storage-child-chevron" size={15} aria-hidden="true" />}
    </>
  );
  // The row's two actions stand side by side: opening the folder, and showing it in the file manager.
  return (
    <div className={navigable ? 'storage-child is-navigable' : 'storage-child'}>
      {navigable ? (
        <button type="button" className="storage-child-main" onClick={() => onOpen(child.path, child.path_key)}>
          {body}
        </button>
      ) : (
        <div className="storage-child-main">{body}</div>
      )}
      <span className="storage-child-actions">
        <button type="button" className="row-reveal" title={revealLabel} aria-label={revealLabel} onClick={() => revealQuietly(child.path, child.path_key)}>
          <ExternalLink size={14} aria-hidden="true" />
        </button>
      </span>
    </div>
  );
}

function LargestFiles({ node, explorer }: { node: Node; explorer: ReturnType<typeof useStorageExplorer> }) {
  const { t } = useI18n();
  const { files, exploring, scanningFiles } = explorer;
  const shown = files.length > 0;
  const rows = useIncrementalList(files.length);
  return (
    <section className="storage-large">
      <SectionTitle
        title={t('Largest files', '最大文件')}
        subtitle={t('Files over 1 MB in the current folder, largest first.', '当前文件夹中大于 1 MB 的文件，按大小排序。')}
        action={
          <Button
            size="sm"
            disabled={exploring || scanningFiles}
            icon={scanningFiles ? <LoaderCircle size={14} className="spin" aria-hidden="true" /> : <ScanLine size={14} aria-hidden="true" />}
            onClick={shown ? explorer.clearFiles : () => explorer.largestFiles(node.path, node.path_key)}
          >
            {shown ? t('Hide', '隐藏') : t('Find large files', '查找大文件')}
          </Button>
        }
      />
      {scanningFiles && (
        <ProgressCard
          compact
          progress={explorer.progress}
          title={t('Searching for the largest files…', '正在查找最大文件…')}
          onCancel={explorer.cancel}
        />
      )}
      {shown && (
        <div className="large-file-list">
          {files.slice(0, rows.shown).map((file, index) => (
            <LargeFileRow key={`${file.path_key}-${index}`} file={file} rank={index + 1} />
          ))}
          <ShowMore list={rows} total={files.length} />
        </div>
      )}
    </section>
  );
}

function LargeFileRow({ file, rank }: { file: FileEntry; rank: number }) {
  const { t } = useI18n();
  const label = t('Show in Finder', '在访达中显示');
  return (
    <div className="large-file-row">
      <span className="large-file-rank">{String(rank).padStart(2, '0')}</span>
      <span className="large-file-icon">
        <FileArchive size={16} aria-hidden="true" />
      </span>
      <span className="large-file-copy">
        <strong>{baseName(file.path)}</strong>
        <CutText as="small" text={file.path}>
          {ellipsizeMiddle(file.path, 76)}
        </CutText>
      </span>
      <span className="large-file-size">{formatBytes(shownSize(file))}</span>
      <button type="button" className="row-reveal" aria-label={label} title={label} onClick={() => revealQuietly(file.path, file.path_key)}>
        <ExternalLink size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
