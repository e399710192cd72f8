import { fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import { installFakeBridge, Rejection } from '../test/fakeBridge';
import { App } from './App';
import type { BootstrapView } from './bridge';

const boot: BootstrapView = {
  version: '0.1.3',
  platform: 'macos',
  osName: 'macOS',
  osVersion: '14.5',
  hardware: 'MacBook Pro',
  arch: 'x86_64',
  language: 'zh',
  configPath: '/c/config.toml',
  historyPath: '/s/history',
  updateFeedUrl: 'https://updates.invalid/palvo-update.json',
  updateCheckEnabled: true,
  settings: {
    deleteMode: 'trash',
    whitelist: [],
    purgeRoots: [],
    purgeMinAgeDays: 14,
    showAllocated: true,
    language: null,
    historyKeep: 60,
    setupReviewed: true,
    errors: [],
  },
};

describe('App', () => {
  it('calls bootstrap once and shows the page in the start-up language', async () => {
    const fake = installFakeBridge({ bootstrap: boot });
    render(
      <StrictMode>
        <App />
      </StrictMode>,
    );
    expect(screen.getByText('Palvo')).toBeTruthy();
    expect(await screen.findByText('欢迎使用 Palvo')).toBeTruthy();
    expect(fake.invoke.mock.calls.filter((call) => call[0] === 'bootstrap')).toHaveLength(1);
    expect(document.querySelector('.app')?.getAttribute('data-platform')).toBe('macos');
  });

  it('shows a start failure with its text and tries again on request', async () => {
    const fake = installFakeBridge({ bootstrap: new Rejection('settings unreadable') });
    render(<App />);
    expect(await screen.findByText('settings unreadable')).toBeTruthy();
    fake.invoke.mockResolvedValueOnce({ ...boot, language: 'en' });
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByText('Welcome to Palvo')).toBeTruthy();
    expect(fake.invoke).toHaveBeenCalledTimes(2);
  });
});
