// What the user may change from the interface, each change saved at once:
// language, delete mode, allocated sizes, kept history, protected locations;
// plus the Full Disk Access state and where the files live.
import {
  AppWindow,
  Check,
  FileCog,
  FolderClock,
  FolderOpen,
  HardDrive,
  Languages,
  Lock,
  Plus,
  RefreshCw,
  ShieldCheck,
  Trash2,
  TriangleAlert,
  X,
} from 'lucide-react';
import { useState, type KeyboardEvent, type ReactNode } from 'react';
import {
  commandApi,
  failureDetail,
  failureText,
  openFolderDialog,
  type BootstrapView,
  type Lang,
  type SettingsPatch,
  type SettingsView,
} from '../../bridge';
import { whitelistWarningText } from '../../catalogue/texts';
import { Button, CutText, InlineError, PageHeader } from '../../components';
import { ellipsizeMiddle, systemParts } from '../../format/format';
import { useI18n } from '../../i18n/useI18n';
import { useToast } from '../../toast/useToast';
import { useFullDiskAccess, type Access } from '../../hooks/useFullDiskAccess';
import { useSettings } from '../../hooks/useSettings';
import type { UpdateFlow } from './useUpdateFlow';
import { effectiveHistoryKeep } from '../history/runFacts';
import { SettingsWarning } from './SettingsWarning';
import { UpdateSection } from './UpdateSection';
import './settings.css';

/** The choices of the kept-history select. */
export const HISTORY_KEEP_CHOICES = [20, 60, 100, 200, 500] as const;

export interface SettingsPageProps {
  bootstrap: BootstrapView;
  settings: SettingsView;
  onSettingsChange: (settings: SettingsView) => void;
  onLanguageChange: (language: Lang) => void;
  /** The update flow, the automatic-check flag and its handler, for the update section. */
  flow?: UpdateFlow;
  autoCheck?: boolean;
  onAutoCheckChange?: (enabled: boolean) => void;
}

export function SettingsPage({
  bootstrap,
  settings,
  onSettingsChange,
  onLanguageChange,
  flow,
  autoCheck = true,
  onAutoCheckChange,
}: SettingsPageProps) {
  const { t, bin, lang } = useI18n();
  const toast = useToast();
  const macos = bootstrap.platform === 'macos';
  const [protection, setProtection] = useState('');
  const [error, setError] = useState<string | null>(null);
  const { saving, save: saveSettings, addProtection: addPattern, removeProtection: removePattern } = useSettings(onSettingsChange);
  const { access, checking, recheck } = useFullDiskAccess(macos, (failure) => setError(failureText(failure, t)));

  const save = async (patch: SettingsPatch) => {
    setError(null);
    try {
      await saveSettings(patch);
    } catch (failure) {
      setError(failureText(failure, t));
    }
  };

  const addProtection = async (given?: string) => {
    const fromField = given === undefined;
    // A path keeps its own characters: a folder's name may end in a space or
    // a tab. Only the line breaks around a pasted line are not part of it.
    const path = given ?? protection.replace(/^[\r\n]+|[\r\n]+$/g, '');
    if (path.trim() === '') return;
    setError(null);
    try {
      await addPattern(path);
      if (fromField) setProtection('');
      toast.push(t('Protection added', '已添加保护'), 'success');
    } catch (failure) {
      setError(failureText(failure, t));
    }
  };

  const removeProtection = async (pattern: string) => {
    try {
      await removePattern(pattern);
    } catch (failure) {
      setError(failureText(failure, t));
    }
  };

  const chooseProtection = async () => {
    const picked = await openFolderDialog({
      directory: true,
      multiple: false,
      title: t('Choose a folder to protect', '选择要保护的文件夹'),
    }).catch(() => null);
    if (picked !== null) await addProtection(picked);
  };

  const reveal = (path: string) => {
    commandApi.revealPath(path).catch((failure: unknown) => toast.push(failureText(failure, t), 'danger', failureDetail(failure, t)));
  };

  const onProtectionKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Enter') void addProtection();
  };

  // Shown as the native side applies it: a kept-history count outside the
  // range it accepts is clamped there, and kept as an extra choice when it is
  // none of the usual ones.
  const historyKeep = effectiveHistoryKeep(settings.historyKeep);
  const historyChoices: number[] = [...HISTORY_KEEP_CHOICES];
  if (!historyChoices.includes(historyKeep)) historyChoices.push(historyKeep);
  historyChoices.sort((a, b) => a - b);

  const allocatedLabel = t('Report allocated size', '显示磁盘实际占用');
  const historyLabel = t('History records to keep', '保留历史记录数量');

  return (
    <div className="page settings-page">
      <PageHeader
        eyebrow={t('Settings', '设置')}
        title={t('Make Palvo yours.', '按您的方式使用 Palvo。')}
        description={t(
          'Language, deletion behaviour, protected locations and updates all live here.',
          '语言、删除方式、保护路径与更新设置都在这里。',
        )}
      />
      <SettingsWarning errors={settings.errors} codes={settings.errorCodes} />
      {error !== null && <InlineError message={error} onDismiss={() => setError(null)} />}

      <Section
        icon={<Languages size={18} aria-hidden="true" />}
        title={t('Language & appearance', '语言与外观')}
        text={t('The interface follows this setting on both platforms.', '两个平台的界面都会使用此设置。')}
      >
        {/* The interface language as it applies: anything but Chinese reads as English. */}
        <div className="language-picker">
          <LanguageChoice name="简体中文" caption="Simplified Chinese" active={lang === 'zh'} onPick={() => onLanguageChange('zh')} />
          <LanguageChoice name="English" caption="English (US)" active={lang === 'en'} onPick={() => onLanguageChange('en')} />
        </div>
      </Section>

      {macos && (
        <Section
          icon={<Lock size={18} aria-hidden="true" />}
          title={t('System permissions', '系统权限')}
          text={t(
            'Palvo works without this access; protected app data is simply skipped.',
            '未授权时 Palvo 仍可正常工作，只会跳过受保护的 App 数据。',
          )}
        >
          <PermissionRow access={access} checking={checking} onRecheck={recheck} />
        </Section>
      )}

      <Section
        icon={<Trash2 size={18} aria-hidden="true" />}
        title={t('Deletion safety', '删除安全')}
        text={t(
          'This is the default shown in every confirmation. You can still choose per cleanup.',
          '这是每次确认时的默认选项，单次清理仍可另行选择。',
        )}
      >
        <div className="delete-mode-cards">
          <button
            type="button"
            className={settings.deleteMode === 'trash' ? 'is-active' : undefined}
            aria-pressed={settings.deleteMode === 'trash'}
            disabled={saving}
            onClick={() => void save({ deleteMode: 'trash' })}
          >
            <span className="delete-mode-icon">
              <FolderOpen size={20} aria-hidden="true" />
            </span>
            <span>
              <strong>{t(`Move to ${bin}`, `移入${bin}`)}</strong>
              <small>{t('Safer. Restore files later from History.', '更安全，之后可从历史记录还原。')}</small>
            </span>
            <span className="radio-dot" />
          </button>
          <button
            type="button"
            className={settings.deleteMode === 'permanent' ? 'is-active' : undefined}
            aria-pressed={settings.deleteMode === 'permanent'}
            disabled={saving}
            onClick={() => void save({ deleteMode: 'permanent' })}
          >
            <span className="delete-mode-icon">
              <Trash2 size={20} aria-hidden="true" />
            </span>
            <span>
              <strong>{t('Remove permanently', '永久删除')}</strong>
              <small>{t('No recovery for caches and rebuildable files.', '缓存与可重建文件无法恢复。')}</small>
            </span>
            <span className="radio-dot" />
          </button>
        </div>
        <div className="settings-row">
          <div>
            <strong>{allocatedLabel}</strong>
            <p>{t('Prefer on-disk bytes for sparse and compressed files.', '对稀疏和压缩文件优先显示磁盘实际占用。')}</p>
          </div>
          <button
            type="button"
            className={settings.showAllocated ? 'toggle is-on' : 'toggle'}
            aria-label={allocatedLabel}
            aria-pressed={settings.showAllocated}
            onClick={() => void save({ showAllocated: !settings.showAllocated })}
          >
            <span />
          </button>
        </div>
        <div className="settings-row">
          <div>
            <strong>{historyLabel}</strong>
            <p>{t('Older cleanup records are pruned after this many sessions.', '超过此数量后，较早的清理记录会被移除。')}</p>
          </div>
          <select
            className="settings-select"
            aria-label={historyLabel}
            value={historyKeep}
            onChange={(event) => void save({ historyKeep: Number(event.target.value) })}
          >
            {historyChoices.map((choice) => (
              <option key={choice} value={choice}>
                {choice}
              </option>
            ))}
          </select>
        </div>
      </Section>

      <Section
        icon={<ShieldCheck size={18} aria-hidden="true" />}
        title={t('Protected locations', '受保护的位置')}
        text={t(
          'Palvo never deletes anything inside these folders, even if a cleanup rule matches.',
          '即使清理规则匹配，Palvo 也绝不会删除这些文件夹中的内容。',
        )}
      >
        <div className="whitelist-add">
          <input
            type="text"
            value={protection}
            spellCheck={false}
            placeholder={t('Folder path to protect', '要保护的文件夹路径')}
            aria-label={t('Folder path to protect', '要保护的文件夹路径')}
            onChange={(event) => setProtection(event.target.value)}
            onKeyDown={onProtectionKey}
          />
          <Button icon={<FolderOpen size={15} aria-hidden="true" />} onClick={() => void chooseProtection()}>
            {t('Choose', '选择')}
          </Button>
          <Button
            variant="primary"
            icon={<Plus size={15} aria-hidden="true" />}
            disabled={saving || protection.trim() === ''}
            onClick={() => void addProtection()}
          >
            {t('Add', '添加')}
          </Button>
        </div>
        <div className="whitelist-list">
          {settings.whitelist.length === 0 ? (
            <p className="settings-empty">
              {settings.errors.length > 0
                ? t('Your protected folders could not be read from the settings file.', '无法从设置文件中读取您保护的文件夹。')
                : t('No protected folders yet.', '尚未设置受保护的文件夹。')}
            </p>
          ) : (
            settings.whitelist.map((pattern) => {
              const warning = settings.whitelistWarnings?.find((entry) => entry.args[0] === pattern);
              return (
                <div className={warning ? 'whitelist-entry has-warning' : 'whitelist-entry'} key={pattern}>
                  <div className="whitelist-row">
                    <span className="whitelist-icon">
                      <ShieldCheck size={15} aria-hidden="true" />
                    </span>
                    <code title={pattern}>{ellipsizeMiddle(pattern, 88)}</code>
                    <button
                      type="button"
                      className="row-reveal"
                      aria-label={t('Remove protection', '移除保护')}
                      disabled={saving}
                      onClick={() => void removeProtection(pattern)}
                    >
                      <X size={14} aria-hidden="true" />
                    </button>
                  </div>
                  {warning && (
                    <p className="whitelist-warning">
                      <TriangleAlert size={13} aria-hidden="true" />
                      {whitelistWarningText(warning.code, t)}
                    </p>
                  )}
                </div>
              );
            })
          )}
        </div>
      </Section>

      {flow && onAutoCheckChange && (
        <UpdateSection flow={flow} autoCheck={autoCheck} onAutoCheckChange={onAutoCheckChange} bootstrap={bootstrap} />
      )}

      <Section
        icon={<FileCog size={18} aria-hidden="true" />}
        title={t('Files & information', '文件与信息')}
        text={t('Configuration and history stay local to this computer.', '配置与历史记录仅保存在这台电脑上。')}
      >
        <div className="path-settings-list">
          <PathRow tone="blue" icon={<FileCog size={17} aria-hidden="true" />} name={t('Configuration', '配置文件')} path={bootstrap.configPath}>
            <Button variant="ghost" size="sm" onClick={() => reveal(bootstrap.configPath)} aria-label={`${t('Show', '显示')} ${t('Configuration', '配置文件')}`}>
              {t('Show', '显示')}
            </Button>
          </PathRow>
          <PathRow tone="violet" icon={<FolderClock size={17} aria-hidden="true" />} name={t('History', '历史记录')} path={bootstrap.historyPath}>
            <Button variant="ghost" size="sm" onClick={() => reveal(bootstrap.historyPath)} aria-label={`${t('Show', '显示')} ${t('History', '历史记录')}`}>
              {t('Show', '显示')}
            </Button>
          </PathRow>
          <PathRow
            tone="green"
            icon={<HardDrive size={17} aria-hidden="true" />}
            name={t('Platform', '平台')}
            path={`${systemParts(bootstrap.osName, bootstrap.osVersion).join(' ')} · ${bootstrap.arch} · ${bootstrap.hardware}`}
          >
            <span className="settings-version">v{bootstrap.version}</span>
          </PathRow>
        </div>
      </Section>

      <footer className="settings-footer">
        <AppWindow size={15} aria-hidden="true" />
        {t(
          'Palvo keeps scans, policy checks and cleanup history on this computer.',
          'Palvo 的扫描、安全策略校验与清理历史均在这台电脑上完成。',
        )}
      </footer>
    </div>
  );
}

function Section({ icon, title, text, children }: { icon: ReactNode; title: string; text: string; children: ReactNode }) {
  return (
    <section className="settings-section">
      <div className="settings-section-head">
        <div>
          <h2>
            {icon}
            {title}
          </h2>
          <p>{text}</p>
        </div>
      </div>
      {children}
    </section>
  );
}

function LanguageChoice({ name, caption, active, onPick }: { name: string; caption: string; active: boolean; onPick: () => void }) {
  return (
    <button type="button" className={active ? 'is-active' : undefined} aria-pressed={active} onClick={onPick}>
      <strong>{name}</strong>
      <small>{caption}</small>
      {active && <Check size={16} aria-hidden="true" />}
    </button>
  );
}

function PermissionRow({ access, checking, onRecheck }: { access: Access | null; checking: boolean; onRecheck: () => void }) {
  const { t } = useI18n();
  const [state, label] = checking
    ? ['checking', t('Checking…', '检查中…')]
    : access === 'granted'
      ? ['granted', t('Granted', '已授权')]
      : access === 'denied'
        ? ['denied', t('Needs attention', '需要授权')]
        : ['unknown', t('Not confirmed', '未确认')];
  return (
    <div className="permission-check-row">
      <span className={access === 'granted' ? 'permission-check-icon is-granted' : 'permission-check-icon is-optional'}>
        <Lock size={18} aria-hidden="true" />
      </span>
      <div className="permission-check-copy">
        <strong>
          {t('Full Disk Access', '完全磁盘访问权限')}
          <span className={`permission-state is-${state}`}>{label}</span>
        </strong>
        <span>{t('Enables scans of TCC-protected caches, mail data and app leftovers.', '用于扫描受 TCC 保护的缓存、邮件数据与应用卸载残留。')}</span>
      </div>
      <div className="permission-check-actions">
        <Button
          variant="ghost"
          size="sm"
          disabled={checking}
          icon={<RefreshCw size={13} className={checking ? 'spin' : undefined} aria-hidden="true" />}
          onClick={onRecheck}
        >
          {t('Recheck', '重新检查')}
        </Button>
        <Button size="sm" onClick={() => void commandApi.openFullDiskAccessSettings().catch(() => undefined)}>
          {t('Open Settings', '打开系统设置')}
        </Button>
      </div>
    </div>
  );
}

function PathRow({ tone, icon, name, path, children }: { tone: string; icon: ReactNode; name: string; path: string; children: ReactNode }) {
  return (
    <div className="path-setting-row">
      <span className={`metric-icon tone-${tone}`}>{icon}</span>
      <div>
        <strong>{name}</strong>
        <CutText as="code" text={path} />
      </div>
      {children}
    </div>
  );
}
