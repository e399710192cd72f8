// The job runner and the small external store it is built on.
export { JobRunner, type JobOutcome, type JobRequest, type JobState, type RunningJob } from './JobRunner';
export { Store } from './Store';
export { FRAME_FALLBACK_MS, onNextFrame } from './frame';
export { useJobRunner } from './useJobRunner';
