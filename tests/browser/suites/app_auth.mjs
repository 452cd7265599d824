// The authorisation script in Chromium, against a real dashboard server
// (tovrin-dashboard-serve over a small dashboard folder): the player-only
// forwarding page opens the dashboard, whose loads then carry an HttpOnly
// cookie; nothing is served without the capability; links of the /app
// page carry the capability in their fragment, and tovrinFetch adds the
// capability header to a same-origin POST only, never to a GET or to
// another origin.
import { mkdirSync, mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';

export const artifacts = 'app_auth';

const HEADER = 'x-tovrin-capability';

// The server runs for the whole suite; the runner stops it.
export async function setup(env) {
  const scratch = mkdtempSync(join(tmpdir(), 'tovrin-app-auth-'));
  const dashboard = join(scratch, 'Deck Logs', 'Dashboard');
  mkdirSync(dashboard, { recursive: true });
  mkdirSync(join(scratch, 'data'));
  writeFileSync(join(dashboard, 'index.html'),
    '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Dashboard</title></head>' +
    '<body><h1>Dashboard</h1><a id="own" href="/app/">Status</a>' +
    '<a id="away" href="https://example.org/page#keep">Elsewhere</a></body></html>');
  return { ...(await env.serve(dashboard, join(scratch, 'data', 'mtga_games.sqlite3'))), scratch };
}

export async function teardown(env) {
  if (env.state) rmSync(env.state.scratch, { recursive: true, force: true });
}

// The runner lets only file: pages load; these checks talk to the server.
async function allowServer(context, origin) {
  await context.route(`${origin}/**`, (route) => route.continue());
}

function assert(condition, message) {
  if (!condition) throw new Error(message);
}

export const checks = {
  async app_links_carry_the_capability({ page, context, env }) {
    const { appUrl, origin, capability } = env.state;
    await allowServer(context, origin);
    await page.goto(appUrl);
    const dashboardLink = page.getByRole('link', { name: 'Open Dashboard' });
    await dashboardLink.waitFor();
    const expected = `${origin}/index.html#tovrin-capability=${encodeURIComponent(capability)}`;
    assert(await dashboardLink.evaluate((a) => a.href) === expected, `the dashboard link is ${await dashboardLink.evaluate((a) => a.href)}`);
    assert(await page.getByText('Current status').isVisible(), 'the status section is not shown');
    await env.screenshot(page, 'app_page.png');

    // Links added later get it too; another site's link keeps its own fragment.
    await page.evaluate(() => {
      const link = document.createElement('a');
      link.id = 'later';
      link.href = '/index.html#own-fragment';
      link.textContent = 'later';
      document.body.append(link);
    });
    await page.waitForFunction((fragment) => document.getElementById('later').href.endsWith(fragment),
      `#tovrin-capability=${encodeURIComponent(capability)}`);
    await page.goto(env.state.url);
    assert(await page.locator('#away').evaluate((a) => a.href) === 'https://example.org/page#keep',
      'a link to another site was changed');
    assert((await page.locator('#own').evaluate((a) => a.href)).endsWith(`#tovrin-capability=${encodeURIComponent(capability)}`),
      'the inserted script did not carry the capability on the dashboard page');
  },

  async tovrin_fetch_adds_the_capability_to_same_origin_changes_only({ page, context, env }) {
    const { url, origin, capability } = env.state;
    await allowServer(context, origin);
    const sent = [];
    page.on('request', (request) => sent.push({ url: request.url(), method: request.method(), headers: request.headers() }));
    await page.goto(url);
    const answers = await page.evaluate(async () => {
      const record = JSON.stringify({ deck: 'Deck A', card: 'Shock', scope: 'version', observations: 3 });
      const post = await window.tovrinFetch('/api/recommendation-dismissals',
        { method: 'post', headers: { 'Content-Type': 'application/json' }, body: record });
      const get = await window.tovrinFetch('/api/recommendation-dismissals?deck=Deck%20A');
      return { post: { status: post.status, body: await post.json() }, get: await get.json() };
    });
    assert(answers.post.status === 200 && answers.post.body.status === 'completed',
      `the POST was answered ${JSON.stringify(answers.post)}`);
    assert(answers.get['Deck A|version|Shock'].observations === 3, `the dismissal was not stored: ${JSON.stringify(answers.get)}`);
    const find = (method, part) => sent.find((r) => r.method === method && r.url.includes(part));
    assert(find('POST', '/api/recommendation-dismissals').headers[HEADER] === capability, 'the POST lacked the capability');
    assert(!(HEADER in find('GET', '/api/recommendation-dismissals').headers), 'the GET carried the capability');

    // The server's pages may not connect elsewhere at all (connect-src
    // 'self'), so the script's own rule is seen on a page of this origin
    // without that policy, whose fetch records what it is handed.
    await context.route(`${origin}/probe.html`, (route) => route.fulfill({
      contentType: 'text/html',
      body: '<!DOCTYPE html><script>window.handed = []; window.fetch = (input, options) => {' +
        ' window.handed.push([String(input), new Headers(options.headers).get("X-Tovrin-Capability")]);' +
        ' return Promise.resolve(new Response("{}")); };</script><script src="/assets/app-auth.js"></script>',
    }));
    await page.goto(`${origin}/probe.html#tovrin-capability=${encodeURIComponent(capability)}`);
    const handed = await page.evaluate(async () => {
      await window.tovrinFetch('/api/x', { method: 'DELETE', headers: { Accept: 'application/json' } });
      await window.tovrinFetch('https://example.org/collect', { method: 'POST', body: 'x' });
      await window.tovrinFetch(new Request('/api/y', { method: 'HEAD' }));
      return window.handed;
    });
    assert(handed[0][1] === capability, `a same-origin DELETE was handed ${JSON.stringify(handed[0])}`);
    assert(handed[1][1] === null, 'a POST to another origin was handed the capability');
    assert(handed[2][1] === null, 'a HEAD was handed the capability');
  },

  async without_the_capability_nothing_is_served_and_no_change_is_made({ page, context, env }) {
    const { origin, url } = env.state;
    await allowServer(context, origin);
    for (const path of ['/index.html', '/', '/app/', '/assets/app-auth.js', '/api/health', '/api/games']) {
      const response = await page.goto(`${origin}${path}`);
      assert(response.status() === 403, `${path} was answered ${response.status()} without the capability`);
      assert((await response.json()).error.code === 'authorization_required', `${path} gave another refusal`);
    }
    // The cookie lets the page load its files, never change anything.
    await page.goto(url);
    const answer = await page.evaluate(async () => {
      const response = await fetch('/api/recommendation-dismissals', {
        method: 'POST', headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ deck: 'Deck A', card: 'Shock', scope: 'all' }),
      });
      return { status: response.status, body: await response.json() };
    });
    assert(answer.status === 403 && answer.body.error.code === 'authorization_required',
      `a POST without the capability header was answered ${JSON.stringify(answer)}`);
  },

  async the_forwarding_page_opens_the_dashboard_with_a_cookie_no_script_can_read({ page, context, env }) {
    const { origin, capability, forwardingPage } = env.state;
    await allowServer(context, origin);
    assert((statSync(forwardingPage).mode & 0o777) === 0o600, 'the forwarding page is readable by others');
    assert((statSync(dirname(forwardingPage)).mode & 0o777) === 0o700, 'the forwarding folder is open to others');
    await page.goto(env.fileUrl(forwardingPage));
    const fragment = `#tovrin-capability=${encodeURIComponent(capability)}`;
    await page.waitForURL(`${origin}/index.html${fragment}`);
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
    const seen = await page.evaluate(async () => ({
      cookie: document.cookie,
      health: (await fetch('/api/health')).status,
      script: (await fetch('/assets/app-auth.js')).status,
    }));
    assert(seen.health === 200 && seen.script === 200, `the page's own loads were answered ${JSON.stringify(seen)}`);
    assert(!seen.cookie.includes(capability), 'a script can read the capability cookie');
    const cookies = await context.cookies(origin);
    const cookie = cookies.find((c) => c.value === capability);
    assert(cookie && cookie.httpOnly && cookie.sameSite === 'Strict', `the cookie is ${JSON.stringify(cookies)}`);
    await env.screenshot(page, 'forwarded_dashboard.png');
  },
};
