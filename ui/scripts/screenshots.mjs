// Builds the pages preview, serves it on 127.0.0.1 and photographs each page
// in English and Chinese at 1220 × 800 with the system's Chromium, into
// build/test/artefacts/ui/pages/ of the repository.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { withPreview } from './previewServer.mjs';

const out = fileURLToPath(new URL('../../build/test/artefacts/ui/pages/', import.meta.url));

// What each picture shows beyond the page as it opens.
const steps = {
  overview: async (page, lang) => {
    await page.getByRole('button', { name: lang === 'zh' ? '智能扫描' : 'Smart scan', exact: true }).click();
    await page.locator('.overview-found .category-card').first().waitFor();
  },
  cleanup: async (page, lang) => {
    await page.getByRole('button', { name: lang === 'zh' ? '扫描系统垃圾' : 'Scan for junk' }).click();
    await page.locator('.cleanup-row').first().waitFor();
  },
  applications: async (page, lang) => {
    await page.getByRole('button', { name: lang === 'zh' ? '扫描应用程序' : 'Scan applications' }).click();
    await page.locator('.app-row').nth(1).click();
    await page.locator('.plan-item').first().waitFor();
  },
  purge: async (page, lang) => {
    await page.getByRole('button', { name: lang === 'zh' ? '开始深度扫描' : 'Start deep scan' }).click();
    await page.locator('.cleanup-row').first().waitFor();
  },
  storage: async (page, lang) => {
    await page.getByRole('button', { name: lang === 'zh' ? /从用户主目录开始/ : /Start with your home folder/ }).click();
    await page.getByRole('button', { name: lang === 'zh' ? '查找大文件' : 'Find large files' }).click();
    await page.locator('.large-file-row').first().waitFor();
  },
  system: async () => {},
  history: async (page) => {
    await page.locator('.history-card-head').first().click();
    await page.locator('.history-entry').first().waitFor();
  },
  settings: async (page) => {
    await page.locator('.permission-state.is-denied').waitFor();
  },
};

mkdirSync(out, { recursive: true });
const failed = await withPreview(async (base, browser) => {
  let failures = false;
  const chosen = process.argv.slice(2).filter((name) => name in steps);
  for (const name of chosen.length ? chosen : Object.keys(steps)) {
    for (const lang of ['en', 'zh']) {
      const page = await browser.newPage({ viewport: { width: 1220, height: 800 } });
      const errors = [];
      page.on('pageerror', (error) => errors.push(error.message));
      await page.goto(`${base}?page=${name}&lang=${lang}`);
      await page.locator('.page').waitFor();
      await steps[name](page, lang);
      // From the top, and for long pages once more from the bottom.
      const scroll = (where) =>
        page.evaluate((end) => {
          const area = document.querySelector('.page-scroll');
          if (area) area.scrollTop = end ? area.scrollHeight : 0;
          return area ? area.scrollHeight > area.clientHeight : false;
        }, where);
      await page.mouse.move(0, 0); // no row left hovered by a click
      const long = await scroll(false);
      await page.waitForTimeout(700); // entrance animation and bar transitions
      const file = `${out}${name}-${lang}.png`;
      await page.screenshot({ path: file });
      console.log(errors.length ? `${file} (page errors: ${errors.join('; ')})` : file);
      if (long) {
        await scroll(true);
        await page.waitForTimeout(200);
        await page.screenshot({ path: `${out}${name}-${lang}-end.png` });
      }
      if (errors.length) failures = true;
      await page.close();
    }
  }
  return failures;
});
if (failed) process.exit(1);
