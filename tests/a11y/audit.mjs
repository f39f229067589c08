// Audits pages of a running support server with axe-core in headless Chromium, at a
// desktop width and a phone width, and fails on any serious or critical finding.
//
//   node audit.mjs BASE_URL COOKIE_HEADER PATH... [--screens DIR]
//
// COOKIE_HEADER is sent with every request as it stands ("" for none): the staff session
// cookie is Secure, which a browser would not send over the plain HTTP of a test server.
// With --screens, each page is also saved as DIR/<name>-<width>.png.
import { createRequire } from "node:module";
import fs from "node:fs";
import path from "node:path";
import puppeteer from "puppeteer-core";

const require = createRequire(import.meta.url);
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");

// The widths staff use: a laptop and a phone.
const kWidths = [
  { width: 1366, height: 900, name: "1366" },
  { width: 390, height: 844, name: "390", mobile: true },
];
const kFailing = new Set(["serious", "critical"]);

function parseArgs(argv) {
  const args = { screens: "", paths: [] };
  for (let i = 0; i < argv.length; ++i) {
    if (argv[i] === "--screens") args.screens = argv[++i] ?? "";
    else args.paths.push(argv[i]);
  }
  if (args.paths.length < 3) {
    console.error("usage: node audit.mjs BASE_URL COOKIE_HEADER PATH... [--screens DIR]");
    process.exit(2);
  }
  args.base = args.paths.shift();
  args.cookie = args.paths.shift();
  return args;
}

function screenName(pagePath) {
  const name = pagePath.replace(/^\/+/, "").replace(/[^A-Za-z0-9]+/g, "-").replace(/-+$/, "");
  return name || "root";
}

// Every rule of WCAG 2.2 A and AA, the best practices, and the touch-target size.
const kRunOptions = {
  runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "wcag22aa", "best-practice"] },
  resultTypes: ["violations"],
};

async function auditPage(page, url) {
  const answer = await page.goto(url, { waitUntil: "load", timeout: 30000 });
  if (!answer || answer.status() !== 200)
    return { error: `answered ${answer ? answer.status() : "nothing"}` };
  await page.evaluate(axeSource);
  const results = await page.evaluate(async (options) => {
    // eslint-disable-next-line no-undef
    return await axe.run(document, options);
  }, kRunOptions);
  const wide = await page.evaluate(
    () => document.documentElement.scrollWidth > window.innerWidth + 1);
  return { violations: results.violations, wide };
}

async function main() {
  const args = parseArgs(process.argv.slice(2));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage"],
  });
  let failures = 0;
  try {
    const page = await browser.newPage();
    if (args.cookie) await page.setExtraHTTPHeaders({ Cookie: args.cookie });
    for (const view of kWidths) {
      await page.setViewport({
        width: view.width, height: view.height, isMobile: !!view.mobile, hasTouch: !!view.mobile,
      });
      for (const p of args.paths) {
        const where = `${p} at ${view.width} px`;
        const result = await auditPage(page, args.base + p);
        if (result.error) {
          console.log(`FAIL ${where}: ${result.error}`);
          ++failures;
          continue;
        }
        if (result.wide) {
          console.log(`FAIL ${where}: the page is wider than the screen`);
          ++failures;
        }
        for (const v of result.violations) {
          const failing = kFailing.has(v.impact);
          if (failing) ++failures;
          console.log(`${failing ? "FAIL" : "note"} ${where}: ${v.id} (${v.impact}): ${v.help}`);
          for (const node of v.nodes.slice(0, 3))
            console.log(`    ${node.target.join(" ")}: ${node.failureSummary.split("\n").slice(1, 2).join("").trim()}`);
          if (v.nodes.length > 3) console.log(`    ... and ${v.nodes.length - 3} more`);
        }
        if (args.screens) {
          fs.mkdirSync(args.screens, { recursive: true });
          await page.screenshot({
            path: path.join(args.screens, `${screenName(p)}-${view.name}.png`), fullPage: true,
          });
        }
        if (!result.violations.some((v) => kFailing.has(v.impact)) && !result.wide)
          console.log(`ok   ${where}`);
      }
    }
  } finally {
    await browser.close();
  }
  console.log(failures === 0 ? "audit: no serious or critical findings"
                             : `audit: ${failures} serious or critical findings`);
  process.exit(failures === 0 ? 0 : 1);
}

main().catch((e) => {
  console.error(`audit: ${e.stack ?? e}`);
  process.exit(2);
});
