// Start-up records and settings for tests and the preview.
import type { BootstrapView, SettingsView } from '../../bridge';

export function sampleSettings(overrides: Partial<SettingsView> = {}): SettingsView {
  return {
    deleteMode: 'trash',
    whitelist: ['~/Documents/Taxes', '~/Projects/client \\[2024\\]'],
    purgeRoots: ['~/code'],
    purgeMinAgeDays: 14,
    showAllocated: false,
    language: null,
    historyKeep: 60,
    setupReviewed: true,
    errors: [],
    ...overrides,
  };
}

export function sampleBootstrap(overrides: Partial<BootstrapView> = {}): BootstrapView {
  return {
    version: '0.1.3',
    platform: 'macos',
    osName: 'macOS',
    osVersion: '15.2',
    hardware: 'MacBook Pro (16-inch, 2019)',
    arch: 'x86_64',
    language: 'en',
    configPath: '/Users/me/Library/Application Support/palvo/config.toml',
    historyPath: '/Users/me/Library/Application Support/palvo/history',
    updateFeedUrl: 'https://updates.example.com/palvo',
    updateCheckEnabled: true,
    settings: sampleSettings(),
    ...overrides,
  };
}
