// Pausing a page's fake clock a little ahead of its present time. Under load the page's
// clock may pass the chosen moment before the pause arrives ("Cannot fast-forward to the
// past"): then a later moment is chosen, never 2 s or more ahead, so no timer of 3 s or
// more fires meanwhile.
import type { Page } from "playwright-core";

export async function pauseClockSoon(page: Page): Promise<void> {
  for (const ahead of [500, 1_000, 1_500, 1_900]) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + ahead);
      return;
    } catch (failure) {
      if (!String(failure).includes("past") || ahead === 1_900) throw failure;
    }
  }
}
