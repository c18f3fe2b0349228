// The page in a real browser: Debian's chromium driven headless by playwright-core, against
// the real service with the simulator. The login page, a wrong password refused, the read
// password without switch buttons, an input change of the simulator shown after the record a
// TCP reader gets, the read/write password, a click that switches an output and reaches the
// device and the TCP reader, the plot drawn with points, the log updating, a narrow screen,
// logout. With KESTRION_SCREENSHOT=FILE it also writes the README's screenshot.
"use strict";

const assert = require("assert");
const { READ_PASSWORD, READ_WRITE_PASSWORD, Service, TcpReader, chromiumPath, launchChromium,
  waitFor } = require("./web_service");

const results = { passed: 0, failed: 0 };

async function step(name, body) {
  try {
    await body();
    results.passed += 1;
    console.log("ok - " + name);
  } catch (error) {
    results.failed += 1;
    console.log("not ok - " + name + "\n  " + String(error.stack || error).replace(/\n/g, "\n  "));
  }
}

async function login(page, service, password) {
  await page.goto(service.url + "/");
  await page.fill("input[name=password]", password);
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.url().endsWith("/login")),
    page.click("form[data-login] button[type=submit]"),
  ]);
  await page.waitForLoadState("load");
  return response.status();
}

async function main() {
  if (!chromiumPath()) {
    console.log("chromium is not installed (Debian package chromium): skipped");
    return;
  }
  const service = await Service.start();
  const browser = await launchChromium();
  const reader = new TcpReader(service.tcpPort, READ_PASSWORD);
  try {
    const context = await browser.newContext({ viewport: { width: 1100, height: 900 },
      locale: "de-DE" });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (error) => errors.push(String(error)));
    page.on("crash", () => console.log("# the page crashed"));
    browser.on("disconnected", () => console.log("# the browser ended"));

    await step("the login page comes first, in German", async () => {
      await page.goto(service.url + "/");
      assert.strictEqual(await page.getAttribute("html", "lang"), "de");
      assert.ok(await page.isVisible("form[data-login] input[name=password]"));
      assert.strictEqual((await page.textContent("form[data-login] button")).trim(), "Anmelden");
    });

    await step("a wrong password is refused", async () => {
      assert.strictEqual(await login(page, service, "falsch"), 401);
      assert.ok(await page.isVisible('[data-login-error="wrong"]'));
      assert.ok(!(await page.isVisible('[data-login-error="limit"]')));
      assert.strictEqual(await page.$("[data-output]"), null);
    });

    await step("the read password shows the page without switch buttons", async () => {
      assert.strictEqual(await login(page, service, READ_PASSWORD), 303);
      await page.waitForSelector('#live[data-live="1"]');
      assert.strictEqual(await page.locator("[data-input]").count(), 8);
      assert.strictEqual(await page.locator("[data-output]").count(), 8);
      assert.strictEqual(await page.locator("button[data-output]").count(), 0);
      assert.strictEqual(await page.getAttribute("body", "data-rights"), "read");
      for (const channel of ["a", "b"]) {
        const value = await page.getAttribute(`[data-analog="${channel}"]`, "data-value");
        assert.match(value, /^\d+$/);
      }
    });

    await step("a simulator input change shows after the TCP reader's record", async () => {
      await reader.record(() => true);
      const from = reader.records.length;
      service.simCommand("inputs 0x81");
      const record = await reader.record((r) => r.inputs === 0x81, from);
      await page.waitForSelector('[data-input="0"][data-on="1"]');
      await page.waitForSelector('[data-input="7"][data-on="1"]');
      assert.strictEqual(await page.getAttribute('[data-input="3"]', "data-on"), "0");
      console.log("# the page showed it " + Math.round(performance.now() - record.at) +
        " ms after the TCP record (including the test's own polling)");
    });

    await step("logout ends the session", async () => {
      await Promise.all([page.waitForNavigation(), page.click("[data-logout]")]);
      assert.ok(await page.isVisible("form[data-login]"));
      const state = await page.evaluate(async () => (await fetch("/api/state")).status);
      assert.strictEqual(state, 401);
    });

    await step("the read/write password: a click switches an output on the device", async () => {
      assert.strictEqual(await login(page, service, READ_WRITE_PASSWORD), 303);
      await page.waitForSelector('#live[data-live="1"]');
      assert.strictEqual(await page.locator("button[data-output]").count(), 8);
      const from = reader.records.length;
      const lines = Number(await page.getAttribute("#log-lines", "data-lines"));
      await page.click('button[data-output="2"]');
      const record = await reader.record((r) => (r.outputs & 0x04) !== 0, from);
      assert.ok(record);
      await page.waitForSelector('[data-output="2"][data-on="1"]');
      // The log shows the switch's own line.
      await page.waitForFunction(() => [...document.querySelectorAll("#log-lines li")].some(
        (item) => item.textContent.includes("hat das Einschalten der Ausgabeleitung 2 veranlasst.")));
      assert.ok(Number(await page.getAttribute("#log-lines", "data-lines")) > lines ||
        lines === 101);
    });

    await step("the plot is drawn with points of both channels", async () => {
      const before = Number(await page.getAttribute("#plot", "data-points"));
      service.simCommand("analog a 40");
      service.simCommand("analog b 220");
      // Two samples a second apart with the new values: both lines rise apart from each other.
      await page.waitForFunction((n) => Number(document.getElementById("plot").dataset.points) >= n,
        before + 2, { timeout: 10000 });
      const coloured = await page.evaluate(() => {
        const canvas = document.querySelector("#plot canvas");
        const pixels = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
        let red = 0;
        let blue = 0;
        for (let i = 0; i < pixels.length; i += 4) {
          if (pixels[i + 3] === 0) continue;
          if (pixels[i] > 150 && pixels[i + 1] < 80 && pixels[i + 2] < 80) ++red;
          if (pixels[i + 2] > 150 && pixels[i] < 80) ++blue;
        }
        return { red, blue };
      });
      assert.ok(coloured.red > 10 && coloured.blue > 10, JSON.stringify(coloured));
    });

    await step("the clients list the TCP reader and this page", async () => {
      await page.waitForFunction(() => {
        const rows = [...document.querySelectorAll("#clients tbody tr")].map((r) => r.textContent);
        return rows.some((r) => r.startsWith("TCP") && r.includes("Lesen")) &&
          rows.some((r) => r.startsWith("Web") && r.includes("Lesen/Schr."));
      });
    });

    if (process.env.KESTRION_SCREENSHOT) {
      service.simCommand("inputs 0x2d");
      await page.waitForSelector('[data-input="5"][data-on="1"]');
      await page.waitForTimeout(300);
      await page.screenshot({ path: process.env.KESTRION_SCREENSHOT, fullPage: true });
    }

    await step("a phone's narrow screen needs no sideways scrolling", async () => {
      await page.setViewportSize({ width: 360, height: 740 });
      await page.waitForTimeout(100);
      const widths = await page.evaluate(() => [document.documentElement.scrollWidth, innerWidth]);
      assert.ok(widths[0] <= widths[1], JSON.stringify(widths));
      const led = await page.locator('button[data-output="0"]').boundingBox();
      assert.ok(led.width >= 24, "an output stays big enough to tap: " + led.width);
    });

    await step("the page ran without a script error", async () => {
      assert.deepStrictEqual(errors, []);
    });

    await step("logout from the read/write session", async () => {
      await Promise.all([page.waitForNavigation(), page.click("[data-logout]")]);
      assert.ok(await page.isVisible("form[data-login]"));
    });
    await context.close();
  } finally {
    reader.close();
    await browser.close();
    await service.close();
  }
  if (results.failed > 0) console.log(service.log);
}

main().then(() => {
  console.log(`${results.passed} passed, ${results.failed} failed`);
  process.exit(results.failed === 0 ? 0 : 1);
}, (error) => {
  console.log("not ok - " + (error.stack || error));
  console.log(`${results.passed} passed, ${results.failed + 1} failed`);
  process.exit(1);
});
