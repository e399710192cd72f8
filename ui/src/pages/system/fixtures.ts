// A plausible snapshot for tests and the preview.
import type { SystemSnapshot } from '../../bridge';

export function sampleSnapshot(overrides: Partial<SystemSnapshot> = {}): SystemSnapshot {
  return {
    taken_at_ms: 1_765_000_000_000,
    cpu: {
      total: 37.4,
      per_core: [12, 41, 76, 3, 55, 22, 18, 9, 64, 30, 14, 8, 40, 81, 26, 33, 12, 10, 5, 7, 2, 1, 0, 4],
      load: [2.456, 1.9, 1.4],
      physical_cores: 12,
      logical_cores: 24,
      brand: 'Intel(R) Core(TM) i9-9880H CPU @ 2.30GHz',
      base_frequency_ghz: 2.3,
    },
    memory: { total: 34_359_738_368, used: 21_474_836_480, available: 12_884_901_888, swap_total: 4_294_967_296, swap_used: 1_073_741_824, compressed: null, wired: null },
    network: { rx_per_sec: 2_480_000, tx_per_sec: 312_000, rx_total: 0, tx_total: 0, interfaces: 5, primary: 'en0' },
    disk: { read_per_sec: 18_400_000, write_per_sec: 6_100_000, activity: 42, disks: [] },
    uptime_secs: 93_784,
    processes: 612,
    top_processes: [
      { pid: 4211, name: 'Code Helper (Renderer)', cpu: 48.25, memory: 1_210_000_000, start_time: 1_764_990_000_120_000 },
      { pid: 388, name: 'WindowServer', cpu: 21.4, memory: 640_000_000, start_time: 1_764_906_216_000_000 },
      { pid: 9120, name: 'Safari', cpu: 9.05, memory: 2_050_000_000, start_time: 1_764_995_500_250_000 },
      { pid: 77, name: 'mds_stores', cpu: 3.1, memory: 180_000_000, start_time: 1_764_906_230_000_000 },
    ],
    volumes: [
      { name: 'Macintosh HD', mount_point: '/', total: 1_000_000_000_000, free: 100_000_000_000, is_root: true, is_removable: false, filesystem: 'apfs' },
      { name: '', mount_point: '/Volumes/Backup', total: 2_000_000_000_000, free: 1_400_000_000_000, is_root: false, is_removable: true, filesystem: 'exfat' },
    ],
    battery: { percent: 83, charging: false, on_ac: true, present: true, minutes_to_full: null, minutes_to_empty: null, health_percent: 91, cycle_count: 412, temperature_c: 31.46 },
    host: { os_name: 'macOS', os_version: '15.2', hardware: 'MacBookPro16,1', hostname: 'studio-mac', user: 'me', arch: 'x86_64' },
    ...overrides,
  };
}
