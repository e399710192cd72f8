import { describe, expect, it } from 'vitest';
import { renderIn } from '../../test/render';
import { deleteResult } from '../../test/records';
import { ResultSummary } from './ResultSummary';

const noop = () => undefined;
const sentence = () => document.querySelector('.result-copy p')?.textContent;

// The answer of a run whose last History write failed after a part of it stood on disk.
const incomplete = { code: 'history-incomplete', args: ['history-volume-full', '~/Library/Application Support/Palvo/history'] };

describe('ResultSummary of a run History holds only in part', () => {
  it.each([
    ['en', 'trash', 2,
      '3 items removed · 1 could not be removed. History may not list everything this cleanup removed. 2 items can be restored from History; any others are in the Trash, but cannot be restored from Palvo.',
      'History may not list everything this cleanup removed: the volume that holds History (~/Library/Application Support/Palvo/history) is full'],
    ['zh', 'trash', 2,
      '已处理 3 项 · 1 项未能删除。历史记录可能没有列出此次清理移除的全部项目。2 项可在历史记录中还原；其余项目在废纸篓中，但无法通过 Palvo 还原。',
      '历史记录可能没有列出这次清理移除的全部项目：存放历史记录的卷（~/Library/Application Support/Palvo/history）已满'],
    ['en', 'permanent', null, '3 items removed · 1 could not be removed. History may not list everything this cleanup removed.',
      'History may not list everything this cleanup removed: the volume that holds History (~/Library/Application Support/Palvo/history) is full'],
  ] as const)('%s, %s: says so with its cause and promises only what History offers', (lang, mode, inTrash, text, warning) => {
    const outcome = deleteResult({ mode, removed: 3, failed: 1, sessionId: '20261218-073000-abcd', warningCodes: [incomplete] });
    renderIn(lang, <ResultSummary removed={3} freed={1} failed={1} mode={mode} outcome={outcome} inTrash={inTrash} onAgain={noop} onHistory={noop} />);
    expect(document.querySelector('.result-summary')?.classList.contains('is-warning')).toBe(true);
    expect(sentence()).toBe(text);
    expect(sentence()).not.toContain('could not record');
    expect([...document.querySelectorAll('.result-failures li')].map((li) => li.textContent)).toContain(warning);
  });

  it.each([
    ['en', 'and 5 more'],
    ['zh', '另有 5 项'],
  ] as const)('%s: lists the first five refused moves by name and counts the rest', (lang, more) => {
    // Once the History volume is full, every later move is refused for the same cause.
    const refused = Array.from({ length: 10 }, (_, i) => ({
      code: 'item-failed',
      args: [`~/c/x${i}`, 'history-note-failed', 'history-volume-full', '~/Library/Application Support/Palvo/history'],
    }));
    const outcome = deleteResult({ removed: 3, failed: 10, sessionId: '20261218-073000-abcd', errorCodes: refused, warningCodes: [incomplete] });
    renderIn(lang, <ResultSummary removed={3} freed={1} failed={10} mode="trash" outcome={outcome} inTrash={3} onAgain={noop} onHistory={noop} />);
    const lines = [...document.querySelectorAll('.result-failures li')].map((li) => li.textContent ?? '');
    // The record's warning, five refusals by name, then the count of the rest.
    expect(lines).toHaveLength(7);
    expect(lines.slice(1, 6).every((line, i) => line.startsWith(`~/c/x${i}`))).toBe(true);
    expect(lines[6]).toBe(more);
  });

  it('an item already gone when its turn came is no problem, and is listed with its reason', () => {
    const outcome = deleteResult({
      removed: 1,
      refused: 1,
      skipped: [{ path: '~/c/x', reason: 'Already gone when its turn came', code: 'already-removed', subject: '', reasonCode: { code: 'already-removed', args: [] } }],
    });
    renderIn('zh', <ResultSummary removed={1} freed={1} failed={0} mode="trash" outcome={outcome} onAgain={noop} onHistory={noop} />);
    expect(document.querySelector('.result-summary')?.classList.contains('is-warning')).toBe(false);
    expect(sentence()).toBe('已处理 1 项 · 1 项轮到时已不存在。文件已移入废纸篓，可在历史记录中还原。');
    expect(document.querySelector('.result-skipped li')?.textContent).toBe('~/c/x — 轮到它时已不存在');
  });
});
