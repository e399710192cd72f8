import { act, renderHook, waitFor } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { deferred, installBridge, type Deferred } from '../../test/scriptedBridge';
import { useFullDiskAccess } from './useFullDiskAccess';

describe('useFullDiskAccess', () => {
  it('keeps the newest check: a slow earlier answer or failure does not overwrite it', async () => {
    const answers: Deferred<unknown>[] = [];
    installBridge({
      permission_status: () => {
        const next = deferred<unknown>();
        answers.push(next);
        return next.promise;
      },
    });
    const failures: unknown[] = [];
    const { result } = renderHook(() => useFullDiskAccess(true, (message) => failures.push(message)));
    expect(result.current.checking).toBe(true);
    await waitFor(() => expect(answers).toHaveLength(1));
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    await waitFor(() => expect(answers).toHaveLength(2));
    await act(async () => answers[1]!.resolve({ fullDiskAccess: 'granted' }));
    await act(async () => answers[0]!.reject('slow probe failed'));
    expect(result.current).toMatchObject({ access: 'granted', checking: false, failed: false });
    expect(failures).toEqual([]);

    // A failed newest check keeps the last answer and reports its message.
    act(() => result.current.recheck());
    await waitFor(() => expect(answers).toHaveLength(3));
    await act(async () => answers[2]!.reject('probe failed'));
    expect(result.current).toMatchObject({ access: 'granted', checking: false, failed: true });
    expect(failures).toEqual(['probe failed']);
  });

  it('asks nothing while not enabled', async () => {
    const fake = installBridge({ permission_status: () => ({ fullDiskAccess: 'granted' }) });
    const { result } = renderHook(() => useFullDiskAccess(false));
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(result.current).toMatchObject({ access: null, checking: false });
    expect(fake.callsOf('permission_status')).toHaveLength(0);
  });
});
