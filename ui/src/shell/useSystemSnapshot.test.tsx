import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SystemSnapshot } from '../bridge';
import { deferred, installBridge, type Deferred } from '../../test/scriptedBridge';
import { useSystemSnapshot } from './useSystemSnapshot';

const sample = (taken: number) => ({ taken_at_ms: taken }) as SystemSnapshot;

describe('useSystemSnapshot', () => {
  let answers: Deferred<unknown>[];
  let fake: ReturnType<typeof installBridge>;

  beforeEach(() => {
    vi.useFakeTimers();
    answers = [];
    fake = installBridge({
      system_snapshot: () => {
        const next = deferred<unknown>();
        answers.push(next);
        return next.promise;
      },
    });
  });
  afterEach(() => vi.useRealTimers());

  const flush = () => act(async () => void (await Promise.resolve()));

  it('samples at once, then every interval, never two at a time', async () => {
    const { result } = renderHook(() => useSystemSnapshot(true));
    expect(answers).toHaveLength(1);
    expect(result.current.loading).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1800 * 3));
    expect(answers).toHaveLength(1);
    answers[0]!.resolve(sample(1));
    await flush();
    expect(result.current.snapshot?.taken_at_ms).toBe(1);
    expect(result.current.loading).toBe(false);
    await act(() => vi.advanceTimersByTimeAsync(1800));
    expect(answers).toHaveLength(2);
    act(() => result.current.refresh());
    expect(answers).toHaveLength(2);
  });

  it('keeps the last snapshot after a failure and tries again on the next tick', async () => {
    const { result } = renderHook(() => useSystemSnapshot(true));
    answers[0]!.resolve(sample(1));
    await flush();
    await act(() => vi.advanceTimersByTimeAsync(1800));
    answers[1]!.reject('The application state is unavailable; restart Palvo.');
    await flush();
    expect(result.current.snapshot?.taken_at_ms).toBe(1);
    expect(result.current.error).toEqual({ code: 'failed', args: ['The application state is unavailable; restart Palvo.'] });
    await act(() => vi.advanceTimersByTimeAsync(1800));
    answers[2]!.resolve(sample(3));
    await flush();
    expect(result.current.error).toBeNull();
    expect(result.current.snapshot?.taken_at_ms).toBe(3);
  });

  it('stops while inactive, keeps its figures, and resumes with a fresh sample', async () => {
    const { result, rerender } = renderHook(({ active }) => useSystemSnapshot(active), { initialProps: { active: true } });
    answers[0]!.resolve(sample(1));
    await flush();
    rerender({ active: true });
    expect(answers).toHaveLength(1);
    rerender({ active: false });
    await act(() => vi.advanceTimersByTimeAsync(60_000));
    expect(fake.callsOf('system_snapshot')).toHaveLength(1);
    expect(result.current.snapshot?.taken_at_ms).toBe(1);
    rerender({ active: true });
    expect(answers).toHaveLength(2);
    expect(result.current.snapshot?.taken_at_ms).toBe(1);
  });
});
