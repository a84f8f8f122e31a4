// Browser tests of the IPv6 pages: layout and accessibility. Each test has a host of its own (see
// lib.mjs).
import assert from 'node:assert/strict';
import {
  test, runTests,
  axePath, openPage, shot, closePage,
} from './lib.mjs';

// --- Layout and accessibility ------------------------------------------------------------

test('no tab scrolls sideways at 390 or 320 px, axe finds nothing serious, every button is named apart', async () => {
  for (const width of [1280, 390, 320]) {
    for (const tab of ['status', 'wan', 'lan']) {
      const page = await openPage(tab, { width });
      const where = `${tab} at ${width} px`;
      // Every conditional block shown, so that each control is looked at.
      await page.evaluate(() => {
        for (const el of document.querySelectorAll(`#tab-${location.hash.slice(1)} [data-when]`)) el.hidden = false;
        // And the parts a failed load, a change made elsewhere or a support question shows.
        for (const el of document.querySelectorAll(`#tab-${location.hash.slice(1)} :is(.load-fail, .conflict, details.qa)`)) {
          el.hidden = false;
          for (const p of el.querySelectorAll('p')) p.textContent ||= 'The settings could not be read (the router could not be reached), so this form stays locked.';
        }
        for (const d of document.querySelectorAll('details')) d.open = true;
      });
      const wide = await page.evaluate(() => {
        const w = document.documentElement.clientWidth;
        const out = [];
        if (document.documentElement.scrollWidth > w) out.push(`page ${document.documentElement.scrollWidth} px`);
        for (const el of document.querySelectorAll('.tab:not([hidden]) *')) {
          const r = el.getBoundingClientRect();
          if (r.width && r.right > w + 0.5) out.push(`${el.tagName}.${el.className}#${el.id || el.name || ''} ends at ${r.right}`);
          const style = getComputedStyle(el);
          if (style.overflowX === 'hidden' && el.scrollWidth > el.clientWidth + 1) out.push(`${el.tagName} cut`);
        }
        return out;
      });
      assert.deepEqual(wide, [], `${where}: nothing wider than the window`);
      await page.addScriptTag({ path: axePath });
      const violations = await page.evaluate(async () => {
        const r = await window.axe.run(document, { resultTypes: ['violations'] });
        return r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
          .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
      });
      assert.deepEqual(violations, [], `${where}: axe`);
      const unnamed = await page.evaluate(() => Array.from(document.querySelectorAll('.tab:not([hidden]) input, .tab:not([hidden]) select, .tab:not([hidden]) button'))
        .filter((el) => !(el.labels && el.labels.length) && !el.getAttribute('aria-label') && !el.textContent.trim())
        .map((el) => el.name || el.id));
      assert.deepEqual(unnamed, [], `${where}: every control has a name`);
      const names = await page.evaluate(() => Array.from(document.querySelectorAll('.tab:not([hidden]) button'))
        .map((b) => b.getAttribute('aria-label') || b.textContent.trim()));
      const twice = names.filter((n, i) => names.indexOf(n) !== i);
      assert.deepEqual(twice, [], `${where}: no two buttons of a tab share a name`);
      // Where an address or a hardware identifier breaks onto a second line, it breaks after a
      // separator, never inside a group.
      const midGroup = await page.evaluate(() => {
        const out = [];
        for (const el of document.querySelectorAll('.tab:not([hidden]) :is([data-fmt="addr"], [data-fmt="mac"], #dns-in-use)')) {
          const text = el.textContent;
          const range = document.createRange();
          let lastTop = null;
          let offset = 0;
          const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
          for (let node = walker.nextNode(); node; node = walker.nextNode()) {
            for (let i = 0; i < node.length; i++, offset++) {
              range.setStart(node, i);
              range.setEnd(node, i + 1);
              const top = range.getBoundingClientRect().top;
              if (lastTop !== null && top > lastTop + 2 && !/[:/,\s]/.test(text[offset - 1])) out.push(`${text} breaks before “${text.slice(offset)}”`);
              lastTop = top;
            }
          }
        }
        return out;
      });
      assert.deepEqual(midGroup, [], `${where}: addresses break between groups only`);
      if (width === 390) await shot(page, `${tab}-390`);
      await closePage(page);
    }
  }
});

runTests();
