// A component's own job runner, made once, and its state as last drawn.
import { useState, useSyncExternalStore } from 'react';
import { JobRunner, type JobState } from './JobRunner';

export function useJobRunner<V, Lane extends string>(initialView: () => V): [JobRunner<V, Lane>, JobState<V, Lane>] {
  const [runner] = useState(() => new JobRunner<V, Lane>(initialView()));
  const state = useSyncExternalStore(runner.subscribe, runner.getState);
  return [runner, state];
}
