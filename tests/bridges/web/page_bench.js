// The page's figures for bench/web_bench: First Contentful Paint of the logged-in page in
// headless chromium over loopback (cold loads, each in a fresh context without cache), and
// how long after a TCP reader's record an input change shows on the page. Prints one JSON
// line. Usage: node page_bench.js [LOADS]
"use strict";

const { READ_PASSWORD, Service, TcpReader, chromiumPath, launchChromium } =
  require("./web_service");

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor((sorted.length - 1) / 2)];
}

async function loggedInContext(browser, service) {
  const context = await browser.newContext();
  const response = await context.request.post(service.url + "/login", {
    form: { password: READ_PASSWORD }, maxRedirects: 0,
    headers: { Origin: service.url } });
  if (response.status() !== 303) throw new Error("login: " + response.status());
  return context;
}

async function main() {
  if (!chromiumPath()) {
    console.log(JSON.stringify({ skipped: "chromium is not installed" }));
    return;
  }
  const loads = Number(process.argv[2] || 10);
  const service = await Service.start();
  const browser = await launchChromium();
  const reader = new TcpReader(service.tcpPort, READ_PASSWORD);
  try {
    const paints = [];
    for (let i = 0; i < loads; ++i) {
      const context = await loggedInContext(browser, service);
      const page = await context.newPage();
      await page.goto(service.url + "/", { waitUntil: "load" });
      const fcp = await page.evaluate(() => new Promise((resolve) => {
        const entry = performance.getEntriesByName("first-contentful-paint")[0];
        if (entry) return resolve(entry.startTime);
        new PerformanceObserver((list) => resolve(list.getEntries()[0].startTime))
          .observe({ type: "paint", buffered: true });
      }));
      paints.push(fcp);
      await context.close();
    }
    // An input change: from the TCP reader's record to the page's LED.
    const context = await loggedInContext(browser, service);
    const page = await context.newPage();
    await page.goto(service.url + "/");
    await page.waitForSelector('#live[data-live="1"]');
    await page.evaluate(() => {
      window.kestrionChanges = [];
      new MutationObserver(() => window.kestrionChanges.push(performance.timeOrigin + performance.now()))
        .observe(document.querySelector('[data-input="0"]'), { attributes: true });
    });
    await reader.record(() => true);
    const shows = [];
    for (let i = 0; i < 10; ++i) {
      const from = reader.records.length;
      const inputs = i % 2 === 0 ? 0x01 : 0x00;
      service.simCommand("inputs " + inputs);
      const record = await reader.record((r) => r.inputs === inputs, from);
      const recordAt = performance.timeOrigin + record.at;
      await page.waitForFunction((n) => window.kestrionChanges.length > n, i);
      const shownAt = await page.evaluate((n) => window.kestrionChanges[n], i);
      shows.push(shownAt - recordAt);
    }
    await context.close();
    console.log(JSON.stringify({ fcp_ms: paints.map((v) => Math.round(v * 10) / 10),
      fcp_median_ms: median(paints), input_shown_after_record_ms: shows.map((v) => Math.round(v * 10) / 10),
      input_shown_max_ms: Math.max(...shows) }));
  } finally {
    reader.close();
    await browser.close();
    await service.close();
  }
}

main().catch((error) => {
  console.log(JSON.stringify({ error: String(error.stack || error) }));
  process.exit(1);
});
