// The statistics report pages, opened from disk: the table sorter, the
// historical page's version selector, the card page's pinned commander
// rows and its dismissals, and names that try to break out of the page.
// The pages are written by this build (tovrin-dev report_pages) from the
// records below; screenshots go to <artifacts>/reports/.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const artifacts = 'reports';

const SCRIPT_BREAK = '</script><script>window.__broken = 1</script>';
const COMMENT_BREAK = '<!--<script';
const QUOTED = 'Tom "Quotes" & Co\'s';

const record = (games, wins, losses) => ({
  games, wins, losses, unknown: games - wins - losses, win_rate: games ? Math.round((wins / games) * 1e4) / 1e4 : null,
});
const matchup = (name, games, wins, losses, rate) =>
  ({ opponent_commander: name, ...record(games, wins, losses), ...(rate === undefined ? {} : { win_rate: rate }) });
const observation = (text) => ({ type: 'win_rate_change', direct_observation: text });

const HISTORY = {
  deck_identifier: 'Krenko_Mob_Boss',
  overall: record(9, 5, 4),
  matchup_history: [
    matchup(SCRIPT_BREAK, 4, 3, 1),
    matchup(COMMENT_BREAK, 2, 0, 2),
    matchup(QUOTED, 3, 2, 1),
    matchup('Unknown', 0, 0, 0, null),
  ],
  player_improvement: { observations: [observation('Earlier games win rate 50.0% (4 games); more-recent games win rate 60.0% (5 games).')] },
  deck_versions: {
    count: 2,
    versions: [
      {
        number: 1, label: 'Version 1', date_range: ['2026-03-01', '2026-03-04'], ...record(4, 1, 3),
        matchup_history: [matchup('Atraxa', 4, 1, 3)],
        player_improvement: { observations: [] },
      },
      {
        number: 2, label: 'Version 2', date_range: ['2026-03-05', '2026-03-09'], ...record(5, 4, 1), win_rate: null,
        matchup_history: [matchup(SCRIPT_BREAK, 5, 4, 1)],
        player_improvement: { observations: [observation('Version two only.')] },
      },
    ],
  },
};

const cardRow = (name, drawn, played, turn, rate, commander = false) => ({
  card_name: name, is_commander: commander, arena_ids: [1], roles: [], deck_games: 30,
  games_available: commander ? 30 : null, games_observed: drawn, games_drawn: drawn, draw_events: drawn,
  games_played: played, play_count: played + 2, win_rate_when_drawn: rate, win_rate_when_played: 0.6,
  deck_baseline_win_rate: 0.5, drawn_win_rate_delta: rate === null ? null : rate - 0.5,
  average_first_turn_played: commander ? 4.5 : turn, average_turn_played: turn, average_game_turn_played: turn,
});
const candidate = (name, drawn) => ({
  card_name: name, games_drawn: drawn, win_rate_when_drawn: 0.3, baseline_win_rate: 0.5, delta: -0.2,
  impact: 'low_observed_correlation', recommendation: 'Consider testing a replacement; do not cut solely from this correlation.',
});

const CARDS = {
  deck_identifier: 'Krenko_Mob_Boss',
  deck_record: { games: 30, wins: 15, losses: 15, win_rate: 0.5 },
  integrity: { excluded_incompatible_games: 1, excluded_low_information_concessions: 0 },
  individual_cards: [
    cardRow('Krenko, Mob Boss', 20, 18, 4.5, 0.55, true),
    cardRow('Goblin Guide', 27, 20, 1.5, 0.3),
    cardRow(SCRIPT_BREAK, 26, 10, null, null),
    cardRow('Shared Animosity', 12, 9, 3.25, 0.3),
    cardRow(QUOTED, 5, 2, 2.0, 0.8),
  ],
  replacement_analysis: {
    minimum_games: 10,
    candidates: [candidate('Goblin Guide', 27), candidate(SCRIPT_BREAK, 26), candidate('Shared Animosity', 12)],
  },
  synergy_analysis: {
    pairs: [{
      cards: ['Goblin Guide', 'Krenko, Mob Boss'], games_together: 6, wins_together: 4, win_rate_together: 0.6667,
      baseline_win_rate: 0.5, observed_delta: 0.1667, designed_synergy_hypothesis: null,
    }],
  },
  commanders: [],
};
CARDS.commanders = CARDS.individual_cards.filter((row) => row.is_commander);

const DECK = 'Krenko_Mob_Boss';
const key = (scope, card) => `${DECK}|${scope}|${card}`;
// What the loopback server would hold: a "version" dismissal at 12
// observations for two cards and an "all" dismissal for a third.
const STORED = {
  [key('version', 'Goblin Guide')]: { scope: 'version', observations: 12, dismissedAt: '2026-03-01T00:00:00.000Z', note: '' },
  [key('version', SCRIPT_BREAK)]: { scope: 'version', observations: 12, dismissedAt: '2026-03-01T00:00:00.000Z', note: '<b>bold</b>' },
  [key('all', 'Shared Animosity')]: { scope: 'all', observations: 3, dismissedAt: '2026-03-01T00:00:00.000Z', note: '' },
};

export function setup(env) {
  const historical = env.dev('report_pages', 'historical_html', { deck: HISTORY, folder: join(env.artifactsDir, 'historical') });
  const cards = env.dev('report_pages', 'card_html', { deck: CARDS, folder: join(env.artifactsDir, 'cards') });
  return { historical: env.fileUrl(historical), cards: env.fileUrl(cards) };
}

const columnTexts = (page, table, column) =>
  page.$$eval(`${table} tbody[data-sort-body] tr, ${table} tbody:last-of-type tr`, (rows, index) =>
    [...new Set(rows)].map((row) => row.cells[index].textContent.trim()), column);

// The server's side of the page: the GET of the stored dismissals and,
// when `wrapper` is given, the authorisation script's fetch wrapper.
async function stubServer(page, { stored = {}, wrapper = null } = {}) {
  await page.addInitScript(({ stored, wrapper }) => {
    window.__posts = [];
    window.fetch = async () => ({ ok: true, json: async () => stored });
    if (wrapper) {
      window.tovrinFetch = async (url, options) => {
        window.__posts.push({ url, options, body: JSON.parse(options.body) });
        return { ok: wrapper === 'ok', status: wrapper === 'ok' ? 200 : 500 };
      };
    }
  }, { stored, wrapper });
}

// The card page as the loopback server would serve it: the page asks for
// its stored dismissals only over HTTP.  Answers the page's folder from a
// stand-in origin (the stubbed fetch stands in for the API).
async function servedCards(page, env) {
  const folder = dirname(fileURLToPath(env.state.cards));
  await page.context().route('http://tovrin.test/**', (route) => {
    const path = join(folder, decodeURIComponent(new URL(route.request().url()).pathname));
    return existsSync(path) ? route.fulfill({ path }) : route.fulfill({ status: 404, body: '' });
  });
  return `http://tovrin.test/${basename(fileURLToPath(env.state.cards))}`;
}

const visibleCandidates = (page) =>
  page.$$eval('.candidate', (cards) => cards.filter((c) => getComputedStyle(c).display !== 'none')
    .map((c) => c.getAttribute('data-card')));

export const checks = {
  'a column clicked twice reverses and dash cells sort by their sort value': async ({ page, env }) => {
    await page.goto(env.state.historical);
    const games = '#matchup-table th:nth-child(2)';
    await page.click(games);
    assert.deepEqual(await columnTexts(page, '#matchup-table', 1), ['0', '2', '3', '4']);
    await page.click(games);
    assert.deepEqual(await columnTexts(page, '#matchup-table', 1), ['4', '3', '2', '0']);
    await page.click('#matchup-table th:nth-child(5)');
    assert.deepEqual(await columnTexts(page, '#matchup-table', 4), ['\u2014', '0.0%', '66.7%', '75.0%']);
    assert.equal(await page.getAttribute(games, 'data-direction'), null);
  },

  'names that look like markup read literally and never end the script': async ({ page, env }) => {
    await page.goto(env.state.historical);
    assert.equal(await page.evaluate(() => window.__broken), undefined);
    const names = await columnTexts(page, '#matchup-table', 0);
    assert.deepEqual(names, [SCRIPT_BREAK, COMMENT_BREAK, QUOTED, 'Unknown']);
    assert.equal(await page.locator('footer').count(), 1);
    assert.equal(await page.locator('script[src="/assets/app-auth.js"]').count(), 1);
    await env.screenshot(page, 'historical.png');
  },

  'the version selector swaps tiles, matchups and observations and All versions restores them': async ({ page, env }) => {
    await page.goto(env.state.historical);
    const snapshot = () => page.evaluate(() => ({
      tiles: [...document.querySelectorAll('.tile .value')].map((t) => t.textContent),
      header: document.getElementById('games-analyzed').textContent,
      matchups: document.getElementById('matchup-body').innerText,
      observations: document.getElementById('observations').innerText,
      versions: document.getElementById('version-table').innerText,
    }));
    const all = await snapshot();
    assert.deepEqual(all.tiles, ['9', '5\u20134', '55.6%', '2']);
    await page.selectOption('#version-select', '1');
    const second = await snapshot();
    assert.deepEqual(second.tiles, ['5', '4\u20131', '\u2014', '2']);
    assert.equal(second.header, '5');
    assert.equal(second.matchups.split('\t')[0], SCRIPT_BREAK);
    assert.equal(second.observations, 'Version two only.');
    assert.equal(second.versions, all.versions);
    await page.selectOption('#version-select', '0');
    assert.match((await snapshot()).observations, /More games are needed/);
    assert.equal(await page.evaluate(() => window.__broken), undefined);
    await page.selectOption('#version-select', 'all');
    assert.deepEqual(await snapshot(), all);
  },

  'commander rows stay pinned while the card rows sort': async ({ page, env }) => {
    await stubServer(page);
    await page.goto(await servedCards(page, env));
    const pinned = () => page.$$eval('#commander-body tr td:first-child strong', (cells) => cells.map((c) => c.textContent));
    for (const column of [1, 1, 5, 5]) {
      await page.click(`#card-table th:nth-child(${column})`);
      assert.deepEqual(await pinned(), ['Krenko, Mob Boss']);
      assert.equal(await page.locator('#card-body tr').count(), 4);
    }
    // Win Rate When Drawn, descending: the null rate (sort value -1) last.
    assert.deepEqual(await columnTexts(page, '#card-table', 4), ['80.0%', '30.0%', '30.0%', '\u2014']);
    await page.click('#card-table th:nth-child(2)');
    assert.deepEqual(await columnTexts(page, '#card-table', 0), [QUOTED, 'Shared Animosity', SCRIPT_BREAK, 'Goblin Guide']);
  },

  'a version dismissal at 12 observations returns at 27; an all dismissal never lifts': async ({ page, env }) => {
    await stubServer(page, { stored: STORED, wrapper: 'ok' });
    await page.goto(await servedCards(page, env));
    await page.waitForFunction(() => document.getElementById('dismissed-items').children.length > 0);
    assert.deepEqual(await visibleCandidates(page), ['Goblin Guide']);
    assert.equal(await page.textContent('#tile-active-candidates'), '1');
    await page.click('#toggle-dismissed');
    const items = await page.$$eval('#dismissed-items li', (li) => li.map((item) => item.firstChild.textContent));
    assert.deepEqual(items, [
      `${SCRIPT_BREAK} \u2014 dismissed after 12 draw observations. Player context: <b>bold</b> `,
      'Shared Animosity \u2014 dismissed after 3 draw observations. ',
    ]);
    assert.equal(await page.locator('#dismissed-items b').count(), 0);
    assert.equal(await page.evaluate(() => window.__broken), undefined);
    await env.screenshot(page, 'card-performance.png');
  },

  'dismiss and restore go to the server and change the page at once': async ({ page, env }) => {
    await stubServer(page, { wrapper: 'ok' });
    await page.goto(await servedCards(page, env));
    const guide = page.locator('.candidate[data-card="Goblin Guide"]');
    await guide.locator('input').fill('  <img src=x onerror="window.__broken=1"> central  ');
    await guide.locator('button[data-scope="version"]').click();
    assert.deepEqual(await visibleCandidates(page), [SCRIPT_BREAK, 'Shared Animosity']);
    assert.equal(await page.textContent('#tile-active-candidates'), '2');
    const [posted] = await page.evaluate(() => window.__posts);
    assert.equal(posted.url, '/api/recommendation-dismissals');
    assert.equal(posted.options.headers['Content-Type'], 'application/json');
    assert.deepEqual(Object.keys(posted.body), ['deck', 'card', 'scope', 'observations', 'dismissedAt', 'note']);
    assert.equal(posted.body.observations, 27);
    assert.equal(posted.body.note, '<img src=x onerror="window.__broken=1"> central');
    assert.match(posted.body.dismissedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.equal(await page.locator('#dismissed-items img').count(), 0);
    await page.click('#toggle-dismissed');
    await page.click('#dismissed-items button');
    assert.deepEqual(await visibleCandidates(page), ['Goblin Guide', SCRIPT_BREAK, 'Shared Animosity']);
    const posts = await page.evaluate(() => window.__posts);
    assert.deepEqual(posts[1].body, { deck: DECK, card: 'Goblin Guide', scope: 'restore' });
    assert.ok(await page.isHidden('#dismissal-notice'));
    assert.equal(await page.evaluate(() => window.__broken), undefined);
  },

  'a dismissal that could not be saved says so': async ({ page, env }) => {
    for (const wrapper of [null, 'error']) {
      const context = await page.context().browser().newContext();
      const tab = await context.newPage();
      await stubServer(tab, { wrapper });
      await tab.goto(await servedCards(tab, env));
      await tab.locator('.candidate[data-card="Goblin Guide"] button[data-scope="all"]').click();
      await tab.waitForSelector('#dismissal-notice:not(.hidden)');
      assert.equal(await tab.textContent('#dismissal-notice'), 'Tovrin could not save this dismissal.');
      // The page keeps the change until it is reloaded.
      assert.deepEqual(await visibleCandidates(tab), [SCRIPT_BREAK, 'Shared Animosity']);
      await context.close();
    }
  },
};
