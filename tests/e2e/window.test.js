// Drives the real window of palvo-e2e (the program's own assembly over a
// fixture platform) through WebKitWebDriver: the page loads and bootstraps,
// commands go through the real bridge, markup smuggled into the page cannot
// run script, and a screenshot of the last screen is kept.
//
// Needs PALVO_E2E (the palvo-e2e program) and a display; ARTEFACT_DIR names
// where the screenshot goes. Each run gets its own fixture home.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { Builder, Capabilities, By } from 'selenium-webdriver';

const program = process.env.PALVO_E2E;
const artefacts = process.env.ARTEFACT_DIR ?? path.join(os.tmpdir(), 'palvo-e2e-artefacts');
const driverBinary = process.env.WEBKIT_WEBDRIVER ?? '/usr/bin/WebKitWebDriver';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
    server.on('error', reject);
  });
}

async function waitForPort(port, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.end();
        resolve(true);
      });
      socket.on('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`WebKitWebDriver did not listen on ${port}`);
}

let home;
let driverProcess;
let driver;

before(async () => {
  assert.ok(program, 'PALVO_E2E must name the palvo-e2e program');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'palvo-e2e-'));
  for (const dir of ['home', 'config', 'state', 'tmp']) fs.mkdirSync(path.join(home, dir));
  const fixture = path.join(home, 'fixture.json');
  fs.writeFileSync(
    fixture,
    JSON.stringify({
      apps: [{ name: 'Editor', bundle_id: 'com.example.editor', path: '~/Applications/Editor.app', size: 300 }],
      user_ids: { euid: 1000, uid: 0 },
    }),
  );
  const env = {
    ...process.env,
    HOME: path.join(home, 'home'),
    PALVO_CONFIG_DIR: path.join(home, 'config'),
    PALVO_STATE_DIR: path.join(home, 'state'),
    TMPDIR: path.join(home, 'tmp'),
    // The start-up update check reaches a closed local port, never a real feed.
    PALVO_UPDATE_URL: 'http://127.0.0.1:9/palvo-update.json',
  };
  const port = await freePort();
  // A process group of its own, so that its end also ends the window it started.
  driverProcess = spawn(driverBinary, [`--port=${port}`], { env, stdio: ['ignore', 'inherit', 'inherit'], detached: true });
  await waitForPort(port, 20000);

  const capabilities = new Capabilities();
  capabilities.setBrowserName('palvo-e2e');
  capabilities.set('webkitgtk:browserOptions', { binary: program, args: ['--fixture', fixture] });
  driver = await new Builder().usingServer(`http://127.0.0.1:${port}`).withCapabilities(capabilities).build();
});

// A promise that fails with `message` after `ms`, holding no timer past the test.
function within(ms, message) {
  return new Promise((_, reject) => setTimeout(() => reject(new Error(message)), ms).unref());
}

after(async () => {
  if (driver) {
    try {
      fs.mkdirSync(artefacts, { recursive: true });
      // WebKit takes the picture with the next frame it draws, and a still page
      // draws none: a faint dot changes colour for a few seconds meanwhile.
      const drawn = driver.executeScript(`
        const dot = document.createElement('div');
        const until = Date.now() + 6000;
        let odd = false;
        dot.setAttribute('aria-hidden', 'true');
        dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01;pointer-events:none';
        document.body.append(dot);
        (function beat() {
          odd = !odd;
          dot.style.background = odd ? '#000' : '#fff';
          if (Date.now() < until) setTimeout(beat, 16);
          else dot.remove();
        })();
      `);
      await Promise.race([drawn, within(20000, 'the page did not answer within 20 s')]);
      const shot = await Promise.race([
        driver.takeScreenshot(),
        within(20000, 'no frame within 20 s'),
      ]);
      fs.writeFileSync(path.join(artefacts, 'webdriver-last-screen.png'), shot, 'base64');
    } catch (error) {
      console.error(`no screenshot: ${error}`);
    }
    // A busy machine can leave the session's end unanswered: the driver's
    // process is ended below in any case, which closes the window.
    await Promise.race([driver.quit().catch(() => {}), new Promise((resolve) => setTimeout(resolve, 20000).unref())]);
  }
  // The driver and the window it started, whether or not the session ended:
  // a window left behind would stand on the display of the tests that follow.
  if (driverProcess) {
    try {
      process.kill(-driverProcess.pid, 'SIGKILL');
    } catch {
      driverProcess.kill('SIGKILL');
    }
  }
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

test('the window shows our page, which bootstraps through the bridge', async () => {
  // The shell is drawn only once bootstrap has answered.
  await driver.wait(
    async () => (await driver.executeScript("return document.querySelector('.app[data-page]') !== null")) === true,
    60000,
  );
  assert.equal(await driver.getTitle(), 'Palvo');
  assert.match(await driver.getCurrentUrl(), /^app:\/\/localhost\//);
  const app = await driver.findElement(By.css('.app'));
  assert.equal(await app.getAttribute('data-page'), 'overview');
  assert.match(await app.getText(), /Palvo 0\.1\.3/);
});

test('a command answers through the real bridge', async () => {
  const answer = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__WEBVIEW__.invoke('apps_scan', { jobId: 'e2e-apps' })
      .then((view) => done({ ok: view }), (error) => done({ error: String(error) }));
  `);
  assert.equal(answer.error, undefined);
  assert.deepEqual(
    answer.ok.apps.map((app) => app.name),
    ['Editor'],
  );
  const refused = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__WEBVIEW__.invoke('no_such_command', {}).then(() => done('resolved'), (error) => done(String(error)));
  `);
  assert.equal(refused, 'Command no_such_command not found');
});

test('markup injected into the page cannot run script', async () => {
  // As a file name shown in a list would, if it were ever put in as markup.
  const ran = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__injected = false;
    const holder = document.createElement('div');
    holder.innerHTML = '<img src="/no-such-picture.png" onerror="window.__injected = true">';
    document.body.append(holder);
    setTimeout(() => done(window.__injected), 1500);
  `);
  assert.equal(ran, false);
});
