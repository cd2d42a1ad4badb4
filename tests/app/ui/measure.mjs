// Prints the settings page's figures, measured in the page with the Performance API:
// navigation to the first drawn keypad, and the cost of rendering a poll answer.
// Run: node tests/app/ui/measure.mjs (after building the linux preset and scripts/setup).
import { startService, launchBrowser, closeBrowser } from "./harness.mjs";

const LOADS = 7;
const RENDERS = 500;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const svc = await startService();
try {
  const browser = await launchBrowser();
  const firstKeypad = [];
  let costs = null;
  for (let run = 0; run < LOADS; run += 1) {
    const context = await browser.newContext({ viewport: { width: 1240, height: 810 } });
    const page = await context.newPage();
    await page.addInitScript(() => {
      new MutationObserver((changes, observer) => {
        if (document.querySelector("#board .key")) {
          window.firstKeypadAt = performance.now();
          observer.disconnect();
        }
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(svc.url);
    await page.waitForFunction(() => window.firstKeypadAt !== undefined);
    firstKeypad.push(await page.evaluate(() => window.firstKeypadAt));
    if (run === LOADS - 1) {
      // `render` and `state` are the page script's own globals.
      costs = await page.evaluate((count) => {
        const time = (prepare) => {
          const started = performance.now();
          for (let i = 0; i < count; i += 1) {
            prepare();
            render();
          }
          return (performance.now() - started) / count;
        };
        return {
          unchanged: time(() => {}),
          rebuilt: time(() => {
            state.lastDrawn = null;
          }),
        };
      }, RENDERS);
    }
    await context.close();
  }
  console.log(`navigation to first keypad: median ${median(firstKeypad).toFixed(1)} ms over ${LOADS} loads ` +
    `(min ${Math.min(...firstKeypad).toFixed(1)}, max ${Math.max(...firstKeypad).toFixed(1)})`);
  console.log(`poll render, fingerprint unchanged: ${(costs.unchanged * 1000).toFixed(1)} µs (mean of ${RENDERS})`);
  console.log(`poll render, keypad and forms rebuilt: ${(costs.rebuilt * 1000).toFixed(1)} µs (mean of ${RENDERS})`);
} finally {
  await closeBrowser();
  await svc.stop();
}
