// The dashboard pages in Chromium, opened from disk and served by
// tovrin-dashboard-serve: the Game Explorer (search, filters, sorting,
// paging, the API and its fallback), the game dialog, the deck overview,
// the trend buttons, the Coaching Companion's copy button, the report
// pages reached from a deck page, the narrow and print layouts, and names
// that try to break out of the pages.
//
// Two dashboards: the real one, written by `tovrin --log` over the parsed
// debug, Sealed and Brawl real logs (the sample log when the real logs are
// absent), and a small one written by this build from the records below
// (tovrin-dev dashboard write), whose names are markup.  Every check fails
// on a page error and on any console error except the offline load of
// /assets/app-auth.js and the browser's /favicon.ico.  Screenshots go to
// <artifacts>/dashboard/.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { gunzipSync } from 'node:zlib';

export const artifacts = 'dashboard';

const REAL_LOGS = ['session_2026-03-22_1232_debug', 'session_2026-05-01_1751_sealed-matches',
  'session_2026-06-17_1708_brawl'];
const IMG_BREAK = '"><img src=x onerror="window.__x=1">';
const SCRIPT_BREAK = '</script><script>window.__x=2</script>';
const COMMENT_BREAK = '<!--<script>';
const NOTE_BREAK = '<b onmouseover=alert(1)>';
const BAD_DECK = 'Bad_Deck';

// ---- The small dashboard ----

const record = (games, wins, losses) => ({ games, wins, losses, unknown: games - wins - losses,
  win_rate: games ? wins / games : null });

function fixtureGame(id, opponent, extra = {}) {
  return {
    game_id: id, started_at: '2026-03-02T10:00:00', opponent_name: opponent, outcome: 'loss', format: 'Standard',
    opponent_commander: null, deck_identifier: BAD_DECK, max_turn: 9, import_id: 1, analysis_mode: 'tracked', ...extra,
  };
}

function fixtureData(reports) {
  const trend = [];
  for (let day = 1; day <= 31; day += 1) {
    trend.push({ date: `2026-01-${String(day).padStart(2, '0')}`, ...record(2, day % 2, 2 - (day % 2)) });
  }
  const deck = (identifier, overall, extra = {}) => ({
    identifier, display_name: identifier.replace(/_/g, ' '), overall, recent: { last_10: overall }, trend: [],
    matchups: [], top_cards: [], search_terms: identifier.toLowerCase(), ...extra,
  });
  const first = fixtureGame('bad-1:g1', IMG_BREAK, {
    opponent_commander: COMMENT_BREAK,
    player_notes: [{ game_id: 'bad-1:g1', note_type: 'mistake', text: NOTE_BREAK }],
    coaching: { turning_points: [{ title: COMMENT_BREAK, direct_observation: IMG_BREAK, turn_number: 2 }] },
    replay: { snapshots: [
      { turn_number: 0, label: 'Opening state', life: { local: 20, opponent: 20 }, zones: {}, events: [] },
      { turn_number: 2, label: 'End of turn 2', life: { local: 18, opponent: 20 }, zones: { battlefield: [{ card_name: SCRIPT_BREAK }] },
        events: [{ actor_name: IMG_BREAK, action_type: 'cast_spell', card_name: SCRIPT_BREAK, target_name: COMMENT_BREAK }] },
    ] },
  });
  const second = fixtureGame('bad-2:g1', SCRIPT_BREAK, { started_at: '2026-03-01T09:00:00', outcome: 'win', max_turn: 4 });
  const limited = fixtureGame('bad-3:g1', SCRIPT_BREAK, { analysis_mode: 'archive_only', deck_identifier: 'Sealed_Pool' });
  const decks = [deck(BAD_DECK, record(2, 1, 1), {
    trend, matchups: [{ opponent_commander: COMMENT_BREAK, ...record(1, 0, 1) }],
    top_cards: [{ card_name: SCRIPT_BREAK, games_drawn: 2, games_played: 1, win_rate_when_drawn: 0.5 }],
    report_sources: reports,
  })];
  decks.push(deck('Empty_Deck', record(0, 0, 0)));
  for (let n = 1; n <= 10; n += 1) decks.push(deck(`Deck_${String(n).padStart(2, '0')}`, record(0, 0, 0)));
  return {
    title: 'Tovrin Dashboard', overall: record(2, 1, 1),
    arena_profiles: [{ profile_id: 1, friendly_label: IMG_BREAK }, { profile_id: 2, player_name: 'Second' }],
    decks, games: [first, second], coaching_games: [first, second, limited],
    limited_events: [{ identifier: 'Sealed_Pool', event_id: 'Sealed', display_name: COMMENT_BREAK, games: [limited] }],
  };
}

// The card page's record: one replacement candidate to dismiss.
const CARD_REPORT = {
  deck_identifier: BAD_DECK, deck_record: record(30, 15, 15),
  integrity: { excluded_incompatible_games: 0, excluded_low_information_concessions: 0 },
  individual_cards: [{ card_name: 'Goblin Guide', is_commander: false, arena_ids: [1], roles: [], deck_games: 30,
    games_available: null, games_observed: 27, games_drawn: 27, draw_events: 27, games_played: 20, play_count: 22, win_rate_when_drawn: 0.3,
    win_rate_when_played: 0.3, deck_baseline_win_rate: 0.5, drawn_win_rate_delta: -0.2, average_first_turn_played: 1.5,
    average_turn_played: 1.5, average_game_turn_played: 1.5 }],
  replacement_analysis: { minimum_games: 10, candidates: [{ card_name: 'Goblin Guide', games_drawn: 27,
    win_rate_when_drawn: 0.3, baseline_win_rate: 0.5, delta: -0.2, impact: 'low_observed_correlation',
    recommendation: 'Consider testing a replacement; do not cut solely from this correlation.' }] },
  synergy_analysis: { pairs: [] }, commanders: [],
};
const HISTORY = { deck_identifier: BAD_DECK, overall: record(2, 1, 1),
  matchup_history: [{ opponent_commander: SCRIPT_BREAK, ...record(2, 1, 1) }], player_improvement: { observations: [] },
  deck_versions: { count: 0, versions: [] } };

// ---- Setup ----

function parseLogs(env, root, scratch) {
  const logs = REAL_LOGS.map((name) => join(env.sharedDir, 'real-logs', `${name}.log.gz`));
  let sources;
  if (logs.every((log) => existsSync(log))) {
    sources = logs.map((log, index) => {
      const path = join(scratch, `${REAL_LOGS[index]}.log`);
      writeFileSync(path, gunzipSync(readFileSync(log)));
      return path;
    });
  } else {
    console.log(`# the real logs are not in ${env.sharedDir}/real-logs; using the sample log`);
    sources = [join(env.sourceDir, 'examples', 'Player.log')];
  }
  for (const log of sources) {
    const run = spawnSync(join(env.buildDir, 'tovrin'), ['--log', log, '--no-open'],
      { env: { ...process.env, TOVRIN_DATA_ROOT: root, QT_QPA_PLATFORM: 'offscreen' }, encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`tovrin --log ${log} failed: ${run.stderr}`);
  }
}

export async function setup(env) {
  const scratch = mkdtempSync(join(tmpdir(), 'tovrin-dashboard-'));
  const real = join(scratch, 'real');
  parseLogs(env, real, scratch);
  const realDashboard = join(real, 'Deck Logs', 'Dashboard');
  const realData = JSON.parse(readFileSync(join(realDashboard, 'dashboard_data.json'), 'utf8'));

  const reports = join(scratch, 'reports');
  const historical = env.dev('report_pages', 'historical_html', { deck: HISTORY, folder: join(reports, 'historical') });
  const cards = env.dev('report_pages', 'card_html', { deck: CARD_REPORT, folder: join(reports, 'cards') });
  const fixtureRoot = join(scratch, 'fixture', 'Deck Logs');
  mkdirSync(fixtureRoot, { recursive: true });
  env.dev('dashboard', 'write', { data: fixtureData({ historical, card_performance: cards }), root: fixtureRoot });
  const fixtureDashboard = join(fixtureRoot, 'Dashboard');

  return {
    scratch,
    real: { folder: realDashboard, data: realData, server: await env.serve(realDashboard, join(real, 'mtga_games.sqlite3')) },
    // No database: every game request of this server fails.
    fixture: { folder: fixtureDashboard, server: await env.serve(fixtureDashboard, join(scratch, 'fixture', 'mtga_games.sqlite3')) },
  };
}

export async function teardown(env) {
  if (env.state) rmSync(env.state.scratch, { recursive: true, force: true });
}

// ---- Helpers ----

// Console errors of every page of the context, but for the two expected
// failed loads and, where a check makes the game API fail on purpose, its
// failed answers.
function watchConsole(context, { apiFails = false } = {}) {
  const errors = [];
  const attach = (page) => page.on('console', (message) => {
    if (message.type() !== 'error') return;
    const where = message.location().url || '';
    if (where.endsWith('/assets/app-auth.js') || where.endsWith('/favicon.ico')) return;
    if (apiFails && /^https?:\/\/[^/]+\/api\/games/.test(where)) return;
    errors.push(`${message.text()} at ${where}`);
  });
  context.pages().forEach(attach);
  context.on('page', attach);
  return () => assert.deepEqual(errors, [], 'the pages logged errors');
}

async function allow(context, ...servers) {
  for (const server of servers) await context.route(`${server.origin}/**`, (route) => route.continue());
}

// The address that opens a served page: the capability in its query sets
// the page's cookie, and the page moves it into its fragment.
const served = (server, path) => {
  const url = new URL(`${server.origin}/${path}`);
  url.searchParams.set('tovrin-capability', server.capability);
  return url.href;
};
const offline = (env, folder, path) => env.fileUrl(join(folder, path));

async function explorerReady(page) {
  await page.waitForFunction(() => document.getElementById('games-count').textContent !== '');
}
const column = (page, index) => page.$$eval('#game-body tr', (rows, i) => rows.map((row) => row.cells[i] ? row.cells[i].textContent : ''), index);
const status = (page) => page.evaluate(() => `${document.getElementById('games-count').textContent} | ${document.getElementById('page-count').textContent}`);
const disabled = (page) => page.$$eval('.pagination button', (buttons) => buttons.map((b) => b.disabled));

// The sample log, used when the real logs are absent, holds too few games
// for a second page: the paging steps are then skipped, and say so.
function pagingNeedsMore(games) {
  if (games > 10) return false;
  console.log(`# paging needs more than ten games; this dashboard has ${games}: paging steps skipped`);
  return true;
}

async function waitStatus(page, pattern) {
  await page.waitForFunction((source) => new RegExp(source).test(
    `${document.getElementById('games-count').textContent} | ${document.getElementById('page-count').textContent}`), pattern.source);
}

function pagesOf(folder) {
  const list = ['index.html'];
  for (const sub of ['decks', 'coaching']) for (const name of readdirSync(join(folder, sub))) list.push(`${sub}/${name}`);
  for (const deck of readdirSync(join(folder, 'reports'))) {
    for (const name of readdirSync(join(folder, 'reports', deck))) if (name.endsWith('.html')) list.push(`reports/${deck}/${name}`);
  }
  return list;
}

// ---- Checks ----

export const checks = {
  'offline explorer: search, deck and result filters, Turns twice, paging and the offline dialog': async ({ page, context, env }) => {
    const clean = watchConsole(context);
    const { folder, data } = env.state.real;
    await page.clock.install();
    await page.goto(offline(env, folder, 'index.html'));
    await explorerReady(page);
    assert.match(await page.textContent('.brand-title .eyebrow'), /^Local analytics · Version \d+\.\d+\.\d+$/);
    assert.equal(await page.isVisible('#parse-success'), true);
    await page.clock.fastForward(8000);
    assert.equal(await page.isVisible('#parse-success'), false);
    const games = data.games.slice(0, 25);
    await waitStatus(page, new RegExp(`^Showing 1\u2013${games.length} of ${games.length} matching games \\| Page 1 of 1$`));

    const opponent = games[0].opponent_name;
    await page.fill('#game-search', opponent.slice(1).toUpperCase());
    const expected = games.filter((g) => [g.opponent_name, g.opponent_commander, g.game_id]
      .some((v) => String(v || '').toLowerCase().includes(opponent.slice(1).toLowerCase()))).length;
    assert.equal((await column(page, 2)).length, expected);
    await page.fill('#game-search', '');

    const deck = data.decks.find((d) => games.some((g) => g.deck_identifier === d.identifier)).identifier;
    await page.selectOption('#deck-filter', deck);
    assert.deepEqual([...new Set(await column(page, 4))], [deck.replace(/_/g, ' ')]);
    await page.selectOption('#result-filter', 'win');
    assert.ok((await column(page, 1)).every((text) => text === 'Win'));
    await page.selectOption('#deck-filter', '');
    await page.selectOption('#result-filter', '');
    // The quality and history choices change nothing offline.
    await page.selectOption('#history-filter', 'all');
    await page.selectOption('#quality-filter', 'blowout');
    assert.equal((await column(page, 0)).length, games.length);

    const turns = games.map((g) => Number(g.max_turn) || 0);
    await page.click('th[data-sort="max_turn"]');
    await page.click('th[data-sort="max_turn"]');
    assert.equal(Number((await column(page, 5))[0]), Math.max(...turns));
    await page.click('th[data-sort="opponent_name"]');
    const names = await column(page, 2);
    assert.deepEqual(names, [...names].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase())));

    await page.selectOption('#page-size', '10');
    if (pagingNeedsMore(games.length)) {
      assert.deepEqual(await disabled(page), [true, true, true, true]);
    } else {
      assert.deepEqual(await disabled(page), [true, true, false, false]);
      await page.click('#next-page');
      assert.match(await status(page), new RegExp(`^Showing 11\u2013${games.length} of ${games.length} matching games \\| Page 2 of 2$`));
      assert.deepEqual(await disabled(page), [false, false, true, true]);
      await page.click('#first-page');
      assert.match(await status(page), /Page 1 of 2$/);
      await page.click('#last-page');
      assert.match(await status(page), /Page 2 of 2$/);
    }
    await page.fill('#game-search', 'no such opponent at all');
    assert.equal(await page.textContent('#game-body'), 'No games match the current search and filters.');
    assert.deepEqual(await disabled(page), [true, true, true, true]);
    await page.fill('#game-search', '');

    await page.click('#game-body tr >> nth=0');
    await page.waitForSelector('#game-dialog[open]');
    assert.match(await page.textContent('#dialog-title'), /^(WIN|LOSS|GAME) vs /);
    const body = await page.textContent('#dialog-body');
    assert.ok(body.includes('No supported coaching conclusion for this game.'));
    assert.ok(body.includes('No turn reconstruction is available.'));
    await page.click('#game-dialog button.close');
    assert.equal(await page.isVisible('#game-dialog'), false);
    clean();
  },

  'offline deck page: its deck fixed, the trend buttons and the notices': async ({ page, context, env }) => {
    const clean = watchConsole(context);
    const { folder } = env.state.fixture;
    await page.goto(offline(env, folder, `decks/${BAD_DECK}.html`));
    await explorerReady(page);
    assert.equal(await page.$eval('#deck-filter', (s) => s.value), BAD_DECK);
    assert.equal(await page.$eval('#deck-filter', (s) => s.disabled), true);
    const bars = () => page.locator('#trend-chart .trend-bar').count();
    const notice = () => page.textContent('#trend-older');
    assert.equal(await bars(), 30);
    assert.equal(await notice(), 'Showing the latest 30 daily bars; 1 older period(s) are hidden.');
    await page.click('button[data-trend="weekly"]');
    assert.equal(await bars(), 5);
    assert.equal(await notice(), '');
    assert.equal(await page.getAttribute('button[data-trend="weekly"]', 'class'), 'active');
    await page.click('button[data-trend="monthly"]');
    assert.equal(await bars(), 1);
    assert.match(await page.getAttribute('#trend-chart .trend-bar', 'title'), /^2026-01 · 62 games · 16–46 · 26%$/);
    await page.click('button[data-trend="daily"]');
    assert.equal(await bars(), 30);
    assert.equal(await notice(), 'Showing the latest 30 daily bars; 1 older period(s) are hidden.');

    // A real deck with fewer periods says how many it shows.
    const real = env.state.real;
    await page.goto(offline(env, real.folder, `decks/${real.data.decks[0].identifier}.html`));
    const count = await bars();
    assert.equal(await notice(), `Showing all ${count} daily period(s).`);
    await page.click('button[data-trend="weekly"]');
    assert.equal(await notice(), '');
    await page.click('button[data-trend="daily"]');
    assert.equal(await notice(), `Showing all ${count} daily period(s).`);
    clean();
  },

  'deck overview paging and search': async ({ page, context, env }) => {
    const clean = watchConsole(context);
    await page.goto(offline(env, env.state.fixture.folder, 'index.html'));
    const visible = () => page.$$eval('[data-deck-card]', (cards) => cards.filter((c) => !c.hidden).length);
    assert.equal(await page.textContent('#deck-page-status'), 'Page 1 of 2 · 12 deck(s)');
    assert.equal(await visible(), 8);
    assert.equal(await page.$eval('#previous-decks', (b) => b.disabled), true);
    await page.click('#next-decks');
    assert.equal(await page.textContent('#deck-page-status'), 'Page 2 of 2 · 12 deck(s)');
    assert.equal(await visible(), 4);
    assert.equal(await page.$eval('#next-decks', (b) => b.disabled), true);
    await page.fill('#deck-search', 'BAD');
    assert.equal(await page.textContent('#deck-page-status'), 'Page 1 of 1 · 1 deck(s)');
    assert.equal(await page.$eval('[data-deck-card]:not([hidden]) .deck-name', (n) => n.textContent), 'Bad Deck');

    // A Coaching Library game opens its companion in the one report window.
    await page.click('.library-deck summary >> nth=0');
    const [companion] = await Promise.all([context.waitForEvent('page'), page.click('button.library-game >> nth=0')]);
    await companion.waitForLoadState();
    assert.ok(companion.url().endsWith('/coaching/bad-1_g1.html'), companion.url());
    assert.equal(await companion.evaluate(() => window.name), 'tovrin-report');
    clean();
  },

  'served explorer: the mapped parameters without the capability, then the dialog from the API': async ({ page, context, env }) => {
    const clean = watchConsole(context);
    const { server, data } = env.state.real;
    await allow(context, server);
    const requests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.startsWith('/api/games')) requests.push(request);
    });
    await page.goto(served(server, 'index.html'));
    await explorerReady(page);
    await page.selectOption('#history-filter', 'all');
    await waitStatus(page, new RegExp(`of ${data.games.length} matching games`));
    const longest = Math.max(...data.games.map((g) => Number(g.max_turn) || 0));
    await page.click('th[data-sort="max_turn"]');
    await page.click('th[data-sort="max_turn"]');
    await page.waitForFunction((turns) => {
      const cell = document.querySelector('#game-body tr td:nth-child(6)');
      return cell && cell.textContent === String(turns);
    }, longest);
    const last = requests[requests.length - 1];
    const params = Object.fromEntries(new URL(last.url()).searchParams);
    assert.deepEqual(params, { page: '1', page_size: '25', search: '', deck: '', result: '', quality: '', history: 'all',
      recent_months: '6', sort: 'turns', direction: 'desc' });
    assert.ok(requests.every((request) => !('x-tovrin-capability' in request.headers())));

    await page.click('#game-body tr >> nth=0');
    await page.waitForSelector('#game-dialog[open] .turn-card');
    assert.ok(requests.some((request) => new URL(request.url()).pathname.startsWith('/api/games/')));
    assert.match(await page.textContent('#dialog-body'), /Turn-by-turn report.*Turn 1.*Readable Turn Summary/s);
    // The replay player steps through the turns.
    const label = () => page.textContent('.replay-label');
    assert.equal(await label(), 'Opening state');
    assert.equal(await page.$eval('[data-replay="previous"]', (b) => b.disabled), true);
    await page.click('[data-replay="next"]');
    assert.equal(await label(), 'End of turn 1');
    const options = await page.$$eval('[data-replay="jump"] option', (list) => list.map((o) => o.textContent));
    await page.selectOption('[data-replay="jump"]', String(options.length - 1));
    assert.equal(await label(), options[options.length - 1]);
    assert.equal(await page.$eval('[data-replay="next"]', (b) => b.disabled), true);
    assert.deepEqual(await page.$$eval('.zone h4', (list) => list.map((h) => h.textContent)),
      ['Battlefield', 'Hand', 'Graveyard', 'Exile', 'Command', 'Stack']);
    assert.ok(await page.locator('.zone li').count() > 0, 'the last turn shows no objects');
    await env.screenshot(page, 'dialog.png');
    clean();
  },

  'served with the API failing: the embedded rows, then the page buttons page offline': async ({ page, context, env }) => {
    const clean = watchConsole(context, { apiFails: true });
    const { server, data } = env.state.real;
    await allow(context, server);
    let asked = 0;
    await context.route((url) => url.pathname === '/api/games', (route) => {
      asked += 1;
      return route.fulfill({ status: 500, contentType: 'application/json', body: '{"error":{"code":"x"}}' });
    });
    await page.goto(served(server, 'index.html'));
    await explorerReady(page);
    const games = Math.min(25, data.games.length);
    await waitStatus(page, new RegExp(`^Showing 1\u2013${games} of ${games} matching games`));
    if (!pagingNeedsMore(games)) {
      await page.selectOption('#page-size', '10');
      await waitStatus(page, /Page 1 of 2$/);
      const paged = asked;
      await page.click('#next-page');
      await waitStatus(page, /Page 2 of 2$/);
      assert.equal(asked, paged, 'a page button asked the API after it had failed');
      await page.click('#previous-page');
      await waitStatus(page, /Page 1 of 2$/);
    }
    const before = asked;
    // A filter change still tries the API first.
    await Promise.all([page.waitForResponse((response) => new URL(response.url()).pathname === '/api/games'),
      page.selectOption('#result-filter', 'win')]);
    assert.equal(asked, before + 1);
    clean();
  },

  'the card page reached from the deck page saves a dismissal that survives a reload; another port cannot': async ({ page, context, env }) => {
    // The small dashboard's server has no database: its game API fails.
    const clean = watchConsole(context, { apiFails: true });
    const { fixture, real } = env.state;
    await allow(context, fixture.server, real.server);
    await page.goto(served(fixture.server, `decks/${BAD_DECK}.html`));
    const [cards] = await Promise.all([context.waitForEvent('page'), page.click('text=Card performance ↗')]);
    await cards.waitForLoadState();
    assert.ok(cards.url().includes('#tovrin-capability='), `the card page opened as ${cards.url()}`);
    const candidate = cards.locator('.candidate[data-card="Goblin Guide"]');
    await candidate.locator('input').fill(NOTE_BREAK);
    const [saved] = await Promise.all([
      cards.waitForResponse((response) => response.request().method() === 'POST'),
      candidate.locator('button[data-scope="all"]').click(),
    ]);
    assert.equal(saved.status(), 200);
    await cards.reload();
    await cards.waitForFunction(() => document.getElementById('dismissed-items').children.length > 0);
    assert.equal(await cards.isVisible('.candidate[data-card="Goblin Guide"]'), false);
    await cards.click('#toggle-dismissed');
    assert.ok((await cards.textContent('#dismissed-items')).includes(`Player context: ${NOTE_BREAK}`));
    assert.equal(await cards.locator('#dismissed-items b').count(), 0);
    await env.screenshot(cards, 'card-performance.png');
    clean();

    // The real server's page, on another port, cannot save one here (the
    // browser logs the refusal).
    await page.goto(served(real.server, 'index.html'));
    const refused = await page.evaluate(async ({ origin, capability }) => {
      try {
        const response = await fetch(`${origin}/api/recommendation-dismissals`, { method: 'POST',
          headers: { 'Content-Type': 'application/json', 'X-Tovrin-Capability': capability },
          body: JSON.stringify({ deck: 'Bad_Deck', card: 'Other Card', scope: 'all', observations: 1 }) });
        return `answered ${response.status}`;
      } catch (error) {
        return 'refused';
      }
    }, fixture.server);
    assert.equal(refused, 'refused');
    const direct = await fetch(`${fixture.server.origin}/api/recommendation-dismissals`, { method: 'POST',
      headers: { 'Content-Type': 'application/json', 'X-Tovrin-Capability': fixture.server.capability, Origin: real.server.origin },
      body: JSON.stringify({ deck: 'Bad_Deck', card: 'Other Card', scope: 'all', observations: 1 }) });
    assert.equal(direct.status, 403);
    const stored = await (await fetch(`${fixture.server.origin}/api/recommendation-dismissals?deck=Bad_Deck`,
      { headers: { 'X-Tovrin-Capability': fixture.server.capability } })).json();
    assert.equal(stored.error, undefined, JSON.stringify(stored));
    assert.deepEqual(Object.keys(stored).filter((key) => key.includes('Other Card')), []);
  },

  'served layouts: explorer columns at 800 and 500 px, print, and the screenshots': async ({ page, context, env }) => {
    const clean = watchConsole(context);
    const { server, data } = env.state.real;
    await allow(context, server);
    const shown = () => page.$$eval('.games-table th', (cells) => cells.map((c) => getComputedStyle(c).display !== 'none'));
    for (const [width, name, columns] of [[1280, 'overview-1280.png', [true, true, true, true, true, true]],
      [800, 'overview-800.png', [true, true, true, false, true, true]],
      [500, null, [true, true, false, false, true, true]],
      [480, 'overview-480.png', [true, true, false, false, true, true]]]) {
      await page.setViewportSize({ width, height: 900 });
      await page.goto(served(server, 'index.html'));
      await explorerReady(page);
      await page.selectOption('#history-filter', 'all');
      await waitStatus(page, /matching games/);
      assert.deepEqual(await shown(), columns, `columns at ${width} px`);
      if (name) await env.screenshot(page, name);
    }
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.emulateMedia({ media: 'print' });
    for (const selector of ['#parse-success', '.filters', '.pagination', '.site-nav']) {
      assert.equal(await page.isVisible(selector), false, `${selector} shows in print`);
    }
    await page.emulateMedia({ media: 'screen' });

    const deck = data.decks[0].identifier;
    await page.goto(served(server, `decks/${deck}.html`));
    await explorerReady(page);
    await page.selectOption('#history-filter', 'all');
    await waitStatus(page, /Page 1 of/);
    await env.screenshot(page, 'deck.png');
    await page.goto(served(server, `reports/${deck}/historical.html`));
    await page.waitForLoadState('networkidle');
    await env.screenshot(page, 'historical.png');
    await page.goto(server.appUrl);
    await page.getByText('Current status').waitFor();
    await env.screenshot(page, 'app.png');
    clean();
  },

  'the companion copies its reference, or shows it to copy by hand': async ({ page, context, env }) => {
    const clean = watchConsole(context);
    const { server, data } = env.state.real;
    await allow(context, server);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.origin });
    const game = data.games[0];
    await page.goto(served(server, game.companion_path));
    const reference = await page.getAttribute('[data-copy-game-reference]', 'data-game-reference');
    assert.equal(reference, `${game.deck_identifier} · ${game.started_at} · ${game.game_id}`);
    await page.click('[data-copy-game-reference]');
    await page.waitForFunction(() => document.getElementById('game-reference-status').textContent !== '');
    assert.equal(await page.textContent('#game-reference-status'), 'Game reference copied.');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), reference);
    assert.equal(await page.isVisible('#game-reference-fallback'), false);
    await env.screenshot(page, 'companion.png');

    const other = await context.browser().newContext();
    await allow(other, server);
    const tab = await other.newPage();
    await tab.addInitScript(() => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined }));
    await tab.goto(served(server, game.companion_path));
    await tab.click('[data-copy-game-reference]');
    await tab.waitForSelector('#game-reference-fallback:not([hidden])');
    assert.equal(await tab.textContent('#game-reference-status'),
      'Tovrin could not copy the game reference. Select the reference below and copy it manually.');
    const selection = await tab.evaluate(() => {
      const field = document.getElementById('game-reference-manual');
      return { focused: document.activeElement === field, selected: field.value.slice(field.selectionStart, field.selectionEnd) };
    });
    assert.deepEqual(selection, { focused: true, selected: reference });
    assert.equal(await tab.$eval('[data-copy-game-reference]', (b) => b.disabled), false);
    await other.close();
    clean();
  },

  'names that are markup read literally on every page, offline and served, dialog open': async ({ page, context, env }) => {
    const clean = watchConsole(context, { apiFails: true });
    const { fixture } = env.state;
    await allow(context, fixture.server);
    // Every page offline and served, on four tabs at once: a visit is
    // mostly the browser's own waiting.
    const visits = pagesOf(fixture.folder).flatMap((path) => [offline(env, fixture.folder, path), served(fixture.server, path)]);
    const raised = [];
    const tabs = [page, ...await Promise.all([1, 2, 3].map(() => context.newPage()))];
    for (const tab of tabs.slice(1)) tab.on('pageerror', (error) => raised.push(error));
    await Promise.all(tabs.map(async (tab) => {
      for (let url = visits.shift(); url; url = visits.shift()) {
        await tab.goto(url);
        if (await tab.locator('#game-body').count()) await explorerReady(tab);
        if (await tab.locator('#game-body tr[data-index]').count()) {
          await tab.click('#game-body tr >> nth=0');
          await tab.waitForSelector('#game-dialog[open]');
        }
        assert.equal(await tab.evaluate(() => window.__x), undefined, `${url} ran a name`);
        assert.equal(await tab.locator('img[src="x"], b[onmouseover]').count(), 0, `${url} holds a markup name`);
      }
    }));
    await Promise.all(tabs.slice(1).map((tab) => tab.close()));
    assert.deepEqual(raised.map(String), [], 'the pages raised');
    // The names themselves, as written.
    await page.goto(offline(env, fixture.folder, 'index.html'));
    await explorerReady(page);
    assert.ok((await column(page, 2)).includes(IMG_BREAK));
    assert.ok((await column(page, 2)).includes(SCRIPT_BREAK));
    assert.ok((await column(page, 3)).includes(COMMENT_BREAK));
    assert.ok((await page.textContent('.profiles')).includes(`includes ${IMG_BREAK}, Second.`));
    assert.ok((await page.textContent('.library')).includes(`Limited Events · Post-game coaching only`));
    await page.click('#game-body tr >> nth=0');
    assert.equal(await page.textContent('#dialog-title'), `LOSS vs ${IMG_BREAK}`);
    const companion = await page.getAttribute('a.library-game', 'href');
    await page.goto(offline(env, fixture.folder, 'coaching/bad-1_g1.html'));
    const text = await page.textContent('main');
    for (const name of [NOTE_BREAK, IMG_BREAK, SCRIPT_BREAK, COMMENT_BREAK]) assert.ok(text.includes(name), name);
    assert.ok(text.includes('End of turn 2 · You: 18 life · Opponent: 20 life'));
    assert.ok(!text.includes('Opening state'), 'an empty opening state has a card');
    assert.ok(text.includes(`Observed · Event 1`));
    await page.goto(offline(env, fixture.folder, companion));
    assert.ok((await page.textContent('main')).includes('No reconstructed events.'));
    await page.goto(offline(env, fixture.folder, 'coaching/bad-2_g1.html'));
    const bare = await page.textContent('main');
    for (const line of ['No supported coaching highlight was generated.', 'No reconstructed events.', 'Ending: Ending Not Resolved']) {
      assert.ok(bare.includes(line), line);
    }
    // A deck without games.
    await page.goto(offline(env, fixture.folder, 'decks/Empty_Deck.html'));
    await explorerReady(page);
    const empty = await page.textContent('main');
    for (const line of ['More sessions are needed.', 'No card observations.', 'No matchup data.',
      'No games match the current search and filters.']) {
      assert.ok(empty.includes(line), line);
    }
    clean();
  },
};
