// The one runner of the page tests: `node run.mjs <suite>` loads
// suites/<suite>.mjs, starts Debian's Chromium headless once and runs the
// suite's checks, each in a fresh browser context that cannot reach the
// network (only file: pages load; anything else is aborted), so a page
// behaves as it does when the player opens it from disk.
//
// A suite exports:
//   artifacts  the folder of its screenshots under the artifacts root
//   setup(env) optional; runs once before the checks, returns a value that
//              every check receives as env.state
//   teardown(env) optional; runs once after the checks, also after a
//              failure (stop what setup started here)
//   checks     an object of named async functions ({ page, context, env })
//
// env holds sourceDir, buildDir, sharedDir (the real logs and card data),
// artifactsDir, the helpers dev(area, operation, args) (runs the developer
// command tovrin-dev, returns its JSON), serve(folder, database) (starts
// tovrin-dashboard-serve, resolves to {url, appUrl, origin, capability,
// forwardingPage, pid};
// the runner stops every server it started after teardown), fileUrl(path)
// and screenshot(page, name), and state.
//
// Exit status: 0 all checks passed, 1 a check failed, 77 skipped (node
// older than 20, no playwright-core under node_modules or no Chromium; the
// reason is printed).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { createInterface } from 'node:readline';

const SKIP = 77;
const here = dirname(fileURLToPath(import.meta.url));
const suiteName = process.argv[2];
if (!suiteName || !/^[a-z0-9_]+$/.test(suiteName)) {
  console.error('usage: node run.mjs <suite>   (a file suites/<suite>.mjs)');
  process.exit(2);
}

if (Number(process.versions.node.split('.')[0]) < 20) {
  console.log(`SKIP: the page tests need node 20 or newer; this is node ${process.versions.node}.`);
  process.exit(SKIP);
}
let chromium;
try {
  ({ chromium } = await import('playwright-core'));
} catch {
  console.log(`SKIP: playwright-core is not installed in ${here}/node_modules; run scripts/install-deps.`);
  process.exit(SKIP);
}
const executablePath = process.env.TOVRIN_CHROMIUM || '/usr/bin/chromium';
if (!existsSync(executablePath)) {
  console.log(`SKIP: no Chromium at ${executablePath}; install the Debian package chromium (scripts/install-deps).`);
  process.exit(SKIP);
}

const sourceDir = resolve(here, '..', '..');
const buildDir = resolve(process.env.TOVRIN_BUILD_DIR || join(sourceDir, 'build'));
const suite = await import(pathToFileURL(join(here, 'suites', `${suiteName}.mjs`)).href);
const artifactsRoot = process.env.TOVRIN_TEST_ARTIFACTS
  ? resolve(process.env.TOVRIN_TEST_ARTIFACTS)
  : join(buildDir, 'browser-artifacts');
const artifactsDir = join(artifactsRoot, suite.artifacts || suiteName);
mkdirSync(artifactsDir, { recursive: true });

const servers = [];

// The server prints the address that opens the dashboard (with the
// capability in its query), the /app address and the path of the page
// that forwards to the first as its first three lines, and serves until
// SIGTERM.
async function serve(folder, database) {
  const server = spawn(join(buildDir, 'tovrin-dashboard-serve'), [folder, database],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  servers.push(server);
  const lines = createInterface({ input: server.stdout });
  const [url, appUrl, forwardingPage] = await new Promise((done, fail) => {
    const seen = [];
    server.on('error', fail);
    server.on('exit', (code) => fail(new Error(`tovrin-dashboard-serve ended with ${code}`)));
    lines.on('line', (line) => {
      seen.push(line);
      if (seen.length === 3) done(seen);
    });
  });
  const capability = new URL(url).searchParams.get('tovrin-capability');
  return { url, appUrl, origin: new URL(url).origin, capability, forwardingPage, pid: server.pid };
}

async function stopServers() {
  await Promise.all(servers.map((server) => {
    if (server.exitCode !== null || server.signalCode !== null) return undefined;
    const ended = new Promise((done) => server.once('exit', done));
    server.kill('SIGTERM');
    return ended;
  }));
}
// Should the runner end half-way, its servers end with it.
process.on('exit', () => servers.forEach((server) => server.kill('SIGTERM')));

const env = {
  sourceDir,
  buildDir,
  sharedDir: resolve(process.env.TOVRIN_SHARED_DIR || join(sourceDir, '..', 'shared')),
  serve,
  artifactsDir,
  fileUrl: (path) => pathToFileURL(path).href,
  screenshot: async (page, name) => {
    const path = join(artifactsDir, name);
    // Sticky table headers follow the scroll position: shoot from the top.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path, fullPage: true });
    return path;
  },
  dev: (area, operation, args) => {
    const scratch = mkdtempSync(join(tmpdir(), 'tovrin-browser-'));
    try {
      const argsFile = join(scratch, 'args.json');
      writeFileSync(argsFile, JSON.stringify(args));
      const tool = process.env.TOVRIN_DEV || join(buildDir, 'tovrin-dev');
      if (!existsSync(tool)) throw new Error(`tovrin-dev is not built at ${tool}; build its target first.`);
      const run = spawnSync(tool, [area, operation, argsFile], { encoding: 'utf8' });
      if (run.error) throw run.error;
      if (run.status !== 0) throw new Error(`tovrin-dev ${area} ${operation} failed: ${run.stderr}`);
      return JSON.parse(run.stdout);
    } finally {
      rmSync(scratch, { recursive: true, force: true });
    }
  },
  state: undefined,
};

// Root may not use Chromium's sandbox; an ordinary user keeps it.
const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
const browser = await chromium.launch({ executablePath, headless: true, args });
let failed = 0;
try {
  if (suite.setup) {
    const started = performance.now();
    env.state = await suite.setup(env);
    console.log(`# setup took ${((performance.now() - started) / 1000).toFixed(1)} s`);
  }
  for (const [name, check] of Object.entries(suite.checks)) {
    const context = await browser.newContext({ viewport: { width: 1200, height: 900 } });
    await context.route('**/*', (route) =>
      route.request().url().startsWith('file:') ? route.continue() : route.abort());
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error));
    const started = performance.now();
    try {
      await check({ page, context, env });
      if (errors.length) throw new Error(`the page raised: ${errors.map(String).join('; ')}`);
      console.log(`ok - ${name} (${((performance.now() - started) / 1000).toFixed(1)} s)`);
    } catch (error) {
      failed += 1;
      console.log(`not ok - ${name}\n  ${String(error && error.stack || error).split('\n').join('\n  ')}`);
    } finally {
      await context.close();
    }
  }
} catch (error) {
  failed += 1;
  console.log(`not ok - setup\n  ${String(error && error.stack || error).split('\n').join('\n  ')}`);
} finally {
  if (suite.teardown) await suite.teardown(env);
  await stopServers();
  await browser.close();
}
console.log(failed ? `${failed} check(s) failed` : 'all checks passed');
process.exit(failed ? 1 : 0);
