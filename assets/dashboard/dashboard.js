// The script of the dashboard's overview and deck pages: the Game Explorer
// (filters, sorting, paging), the game dialog with its replay player and
// turn-by-turn report, the deck overview's search and paging, the deck
// page's trend buttons, and the banner, version line and "Open Tovrin"
// notice.
//
// Opened from disk it works on the page's embedded data alone
// (window.DASHBOARD_DATA: the deck names and at most 25 game rows).  Loaded
// over HTTP from the loopback server it asks GET /api/games and
// /api/games/<id> instead, and falls back to the embedded data when a
// request fails.  It keeps no storage and sends nothing but those GETs.
// Every value that enters the page is escaped first.
(function () {
  'use strict';

  const data = window.DASHBOARD_DATA || { decks: [], games: [] };
  const embeddedGames = Array.isArray(data.games) ? data.games : [];
  const decks = Array.isArray(data.decks) ? data.decks : [];
  const pageDeck = document.body.getAttribute('data-deck') || '';
  const overHttp = window.location.protocol.indexOf('http') === 0;
  const byId = (id) => document.getElementById(id);

  const DASH = '\u2014';
  const EN_DASH = '\u2013';
  const DOT = ' \u00b7 ';
  const NO_MATCH = 'No games match the current search and filters.';
  const DECKS_PER_PAGE = 8;
  const DAILY_BARS = 30;
  const SORT_WORDS = {
    started_at: 'date', outcome: 'result', opponent_name: 'opponent',
    opponent_commander: 'commander', deck_identifier: 'deck', max_turn: 'turns',
  };

  const state = {
    page: 1,
    sort: 'started_at',
    direction: 'desc',
    rows: [],
    pageCount: 1,
    api: overHttp,
    deckPage: 1,
    replay: null,
    snapshot: 0,
  };

  // ---- Text ----

  function escapeHtml(value) {
    return String(value === null || value === undefined ? '' : value).replace(/[&<>"']/g, (c) => ({
      '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#x27;',
    }[c]));
  }
  function textOf(value) {
    if (value === null || value === undefined) return '';
    return typeof value === 'string' || typeof value === 'number' ? String(value) : '';
  }
  function orElse(value, fallback) {
    const text = textOf(value);
    return text === '' ? fallback : text;
  }
  function blanks(text) { return String(text).replace(/_/g, ' '); }
  function titleCase(text) {
    return String(text).split(' ').map((word) => word.charAt(0).toUpperCase() + word.slice(1).toLowerCase()).join(' ');
  }

  // ---- Dates ----

  const ARENA_TIME = /^(\d{1,2})\/(\d{1,2})\/(\d{4})(?:[ T,]+(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([AaPp][Mm])?)?/;
  const ISO_TIME = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}))?)?/;

  function timeOf(value) {
    const text = textOf(value).trim();
    let match = ARENA_TIME.exec(text);
    if (match) {
      let hour = Number(match[4] || 0);
      const meridiem = (match[7] || '').toUpperCase();
      if (meridiem === 'AM' && hour === 12) hour = 0;
      if (meridiem === 'PM' && hour < 12) hour += 12;
      return Date.UTC(Number(match[3]), Number(match[1]) - 1, Number(match[2]), hour, Number(match[5] || 0),
        Number(match[6] || 0));
    }
    match = ISO_TIME.exec(text);
    if (match) {
      return Date.UTC(Number(match[1]), Number(match[2]) - 1, Number(match[3]), Number(match[4] || 0),
        Number(match[5] || 0), Number(match[6] || 0));
    }
    return 0;
  }

  function dateText(value) {
    const text = textOf(value).trim();
    if (!text) return DASH;
    let match = /^(\d{1,2})\/(\d{1,2})\/(\d{4})/.exec(text);
    if (match) return `${match[1]}/${match[2]}/${match[3]}`;
    match = ISO_TIME.exec(text);
    if (match) return `${Number(match[2])}/${Number(match[3])}/${match[1]}`;
    return text.slice(0, 10);
  }

  // ---- Game Explorer ----

  function control(id) { return byId(id); }
  function valueOf(id) {
    const element = control(id);
    return element ? element.value : '';
  }
  function pageSize() { return Number(valueOf('page-size')) || 25; }
  function chosenDeck() { return pageDeck || valueOf('deck-filter'); }

  function fillDeckChoice() {
    const select = control('deck-filter');
    if (!select) return;
    for (const deck of decks) {
      const option = document.createElement('option');
      option.value = textOf(deck.identifier);
      option.textContent = orElse(deck.display_name, blanks(textOf(deck.identifier)));
      select.append(option);
    }
    if (pageDeck) {
      select.value = pageDeck;
      select.disabled = true;
    }
  }

  function compareSort(a, b) {
    const key = state.sort;
    let left;
    let right;
    if (key === 'started_at') {
      left = timeOf(a.started_at);
      right = timeOf(b.started_at);
    } else if (key === 'max_turn') {
      left = Number(a.max_turn) || 0;
      right = Number(b.max_turn) || 0;
    } else {
      left = textOf(a[key]).toLowerCase();
      right = textOf(b[key]).toLowerCase();
    }
    if (left < right) return state.direction === 'asc' ? -1 : 1;
    if (left > right) return state.direction === 'asc' ? 1 : -1;
    return 0;
  }

  function offlineMatches() {
    const deck = chosenDeck();
    const result = valueOf('result-filter');
    const search = valueOf('game-search').trim().toLowerCase();
    const kept = embeddedGames.filter((game) => {
      if (deck && textOf(game.deck_identifier) !== deck) return false;
      if (result && textOf(game.outcome) !== result) return false;
      if (!search) return true;
      return [game.opponent_name, game.opponent_commander, game.game_id]
        .some((value) => textOf(value).toLowerCase().indexOf(search) !== -1);
    });
    // The base order: newest first, then the highest import.
    kept.sort((a, b) => (timeOf(b.started_at) - timeOf(a.started_at)) ||
      ((Number(b.import_id) || 0) - (Number(a.import_id) || 0)));
    return kept.sort(compareSort);
  }

  function outcomePill(outcome) {
    const word = textOf(outcome).toLowerCase();
    const css = word === 'win' || word === 'loss' ? word : 'unknown';
    return `<span class="pill ${css}">${escapeHtml(titleCase(orElse(outcome, 'Unknown')))}</span>`;
  }

  function renderRows(rows) {
    const body = control('game-body');
    if (!body) return;
    state.rows = rows;
    if (!rows.length) {
      body.innerHTML = `<tr class="empty-row"><td colspan="6">${escapeHtml(NO_MATCH)}</td></tr>`;
      return;
    }
    body.innerHTML = rows.map((game, index) => `<tr data-index="${index}" tabindex="0">` +
      `<td>${escapeHtml(dateText(game.started_at))}</td>` +
      `<td>${outcomePill(game.outcome)}</td>` +
      `<td>${escapeHtml(orElse(game.opponent_name, 'Unknown'))}</td>` +
      `<td>${escapeHtml(orElse(game.opponent_commander, orElse(game.format, DASH)))}</td>` +
      `<td>${escapeHtml(blanks(textOf(game.deck_identifier)))}</td>` +
      `<td>${escapeHtml(orElse(game.max_turn, DASH))}</td></tr>`).join('');
  }

  function setStatus(first, last, total, page, pages) {
    const count = control('games-count');
    const pageText = control('page-count');
    if (count) count.textContent = total ? `Showing ${first}${EN_DASH}${last} of ${total} matching games` : NO_MATCH;
    if (pageText) pageText.textContent = total ? `Page ${page} of ${pages}` : '';
  }

  function setPagingButtons(page, pages, total) {
    const atStart = page <= 1;
    const atEnd = page >= pages || total === 0;
    for (const [id, disabled] of [['first-page', atStart], ['previous-page', atStart], ['next-page', atEnd],
      ['last-page', atEnd]]) {
      const button = control(id);
      if (button) button.disabled = disabled;
    }
  }

  function markSortHeaders() {
    document.querySelectorAll('th[data-sort]').forEach((header) => {
      const active = header.getAttribute('data-sort') === state.sort;
      header.setAttribute('aria-sort', active ? (state.direction === 'asc' ? 'ascending' : 'descending') : 'none');
      header.classList.toggle('sorted', active);
    });
  }

  function renderOffline() {
    const matches = offlineMatches();
    const size = pageSize();
    state.pageCount = Math.max(1, Math.ceil(matches.length / size));
    state.page = Math.min(Math.max(1, state.page), state.pageCount);
    const start = (state.page - 1) * size;
    const rows = matches.slice(start, start + size);
    renderRows(rows);
    setStatus(start + 1, start + rows.length, matches.length, state.page, state.pageCount);
    setPagingButtons(state.page, state.pageCount, matches.length);
    markSortHeaders();
  }

  function apiQuery() {
    const params = new URLSearchParams();
    params.set('page', String(state.page));
    params.set('page_size', valueOf('page-size') || '25');
    params.set('search', valueOf('game-search'));
    params.set('deck', chosenDeck());
    params.set('result', valueOf('result-filter'));
    params.set('quality', valueOf('quality-filter'));
    params.set('history', valueOf('history-filter') || 'recent');
    params.set('recent_months', '6');
    params.set('sort', SORT_WORDS[state.sort] || 'date');
    params.set('direction', state.direction === 'asc' ? 'asc' : 'desc');
    return params.toString();
  }

  async function getJson(url) {
    const response = await fetch(url, { headers: { Accept: 'application/json' } });
    if (!response.ok) throw new Error(`answered ${response.status}`);
    return response.json();
  }

  async function renderFromApi() {
    const answer = await getJson(`/api/games?${apiQuery()}`);
    const rows = Array.isArray(answer.games) ? answer.games : [];
    const size = Number(answer.page_size) || pageSize();
    const page = Number(answer.page) || state.page;
    const total = Number(answer.total) || 0;
    state.page = page;
    state.pageCount = Math.max(1, Number(answer.page_count) || 1);
    const start = (page - 1) * size;
    renderRows(rows);
    setStatus(start + 1, start + rows.length, total, page, state.pageCount);
    setPagingButtons(page, state.pageCount, total);
    markSortHeaders();
  }

  // A filter change (or the first load) tries the API whenever the page
  // came over HTTP; the page buttons do so only while no request failed.
  let refreshing = Promise.resolve();
  function refresh(fromPageButton) {
    refreshing = refreshing.then(async () => {
      if (overHttp && (!fromPageButton || state.api)) {
        try {
          await renderFromApi();
          return;
        } catch (error) {
          state.api = false;
        }
      }
      renderOffline();
    });
    return refreshing;
  }

  function restart() {
    state.page = 1;
    refresh(false);
  }

  function bindExplorer() {
    if (!control('game-body')) return;
    fillDeckChoice();
    const search = control('game-search');
    if (search) search.addEventListener('input', restart);
    for (const id of ['deck-filter', 'result-filter', 'quality-filter', 'history-filter', 'page-size']) {
      const element = control(id);
      if (element) element.addEventListener('change', restart);
    }
    const moves = {
      'first-page': () => 1,
      'previous-page': () => state.page - 1,
      'next-page': () => state.page + 1,
      'last-page': () => state.pageCount,
    };
    for (const [id, target] of Object.entries(moves)) {
      const button = control(id);
      if (!button) continue;
      button.addEventListener('click', () => {
        state.page = Math.min(Math.max(1, target()), state.pageCount);
        refresh(true);
      });
    }
    document.querySelectorAll('th[data-sort]').forEach((header) => {
      const activate = () => {
        const key = header.getAttribute('data-sort');
        if (state.sort === key) {
          state.direction = state.direction === 'asc' ? 'desc' : 'asc';
        } else {
          state.sort = key;
          state.direction = 'asc';
        }
        state.page = 1;
        refresh(false);
      };
      header.addEventListener('click', activate);
      header.addEventListener('keydown', (event) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          activate();
        }
      });
    });
    const body = control('game-body');
    const openRow = (row) => {
      if (!row || !row.hasAttribute('data-index')) return;
      const game = state.rows[Number(row.getAttribute('data-index'))];
      if (game) openGame(game);
    };
    body.addEventListener('click', (event) => openRow(event.target.closest('tr')));
    body.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') openRow(event.target.closest('tr'));
    });
    refresh(false);
  }

  // ---- Game dialog ----

  function evidenceSupport(evidence) {
    const record = evidence && typeof evidence === 'object' ? evidence : {};
    const score = Number(record.support_score);
    if (record.support_score === null || record.support_score === undefined || Number.isNaN(score)) {
      return '<span class="support insufficient">Insufficient Evidence</span>';
    }
    const band = titleCase(blanks(orElse(record.support_band, '')));
    return `<span class="support">${escapeHtml(band)} <meter min="0" max="100" value="${escapeHtml(score)}"></meter> ` +
      `${escapeHtml(score)}% evidence support</span>`;
  }

  function coachingSection(game) {
    const coaching = game.coaching && typeof game.coaching === 'object' ? game.coaching : {};
    const items = [];
    for (const key of ['turning_points', 'questionable_decisions', 'successful_decisions']) {
      for (const item of Array.isArray(coaching[key]) ? coaching[key] : []) items.push([key, item]);
    }
    let html = '<section class="dialog-section"><h3>Visual coaching</h3>';
    if (!items.length) return `${html}<p class="empty">No supported coaching conclusion for this game.</p></section>`;
    html += '<ul class="coaching-events">';
    for (const [key, item] of items) {
      const edge = { turning_points: 'turning-point', questionable_decisions: 'mistake',
        successful_decisions: 'success' }[key];
      const title = orElse(item.title, orElse(item.card, orElse(item.classification, 'Observation')));
      const observation = orElse(item.direct_observation, orElse(item.review_language, ''));
      const turn = Number(item.turn_number);
      html += `<li class="coaching-event ${edge}"><strong>${escapeHtml(title)}</strong>` +
        `${evidenceSupport(item.evidence)}<p>${escapeHtml(observation)}</p>` +
        (Number.isFinite(turn) && item.turn_number !== null && item.turn_number !== undefined
          ? `<button type="button" data-jump-turn="${escapeHtml(turn)}">Jump to turn</button>` : '') + '</li>';
    }
    return `${html}</ul></section>`;
  }

  const SHOWN_ZONES = [['battlefield', 'Battlefield'], ['hand', 'Hand'], ['graveyard', 'Graveyard'],
    ['exile', 'Exile'], ['command', 'Command'], ['stack', 'Stack']];

  function snapshotsOf(game) {
    return game && game.replay && Array.isArray(game.replay.snapshots) ? game.replay.snapshots : [];
  }

  function replayView() {
    const snapshots = snapshotsOf(state.replay);
    if (!snapshots.length) return '<p class="empty">No replay snapshots are available for this game.</p>';
    const index = Math.min(Math.max(0, state.snapshot), snapshots.length - 1);
    const snapshot = snapshots[index] || {};
    const life = snapshot.life && typeof snapshot.life === 'object' ? snapshot.life : {};
    const zones = snapshot.zones && typeof snapshot.zones === 'object' ? snapshot.zones : {};
    let html = '<div class="replay-controls">' +
      `<button type="button" data-replay="previous"${index === 0 ? ' disabled' : ''}>\u2190 Previous turn</button>` +
      `<span class="replay-label">${escapeHtml(orElse(snapshot.label, `Snapshot ${index + 1}`))}</span>` +
      `<button type="button" data-replay="next"${index === snapshots.length - 1 ? ' disabled' : ''}>Next turn \u2192</button>` +
      '<label>Jump to <select data-replay="jump">' +
      snapshots.map((item, i) => `<option value="${i}"${i === index ? ' selected' : ''}>` +
        `${escapeHtml(orElse(item.label, `Snapshot ${i + 1}`))}</option>`).join('') + '</select></label></div>';
    html += `<p class="replay-life"><span>You: ${escapeHtml(orElse(life.local, '?'))} life</span>` +
      `<span>Opponent: ${escapeHtml(orElse(life.opponent, '?'))} life</span></p><div class="zones">`;
    for (const [key, label] of SHOWN_ZONES) {
      const objects = Array.isArray(zones[key]) ? zones[key] : [];
      html += `<div class="zone"><h4>${label}</h4>` + (objects.length
        ? `<ul>${objects.map((object) => `<li>${escapeHtml(orElse(object && object.card_name,
          orElse(object && object.display_name, 'Unknown object')))}</li>`).join('')}</ul>`
        : '<p class="empty">No observed objects</p>') + '</div>';
    }
    return `${html}</div>`;
  }

  function actionItem(action) {
    const head = `${orElse(action.actor_name, 'Unknown')} \u2014 ${orElse(blanks(textOf(action.action_type)), 'Unknown action')}` +
      `${DOT}${orElse(action.card_name, orElse(action.display_name, 'Unknown card or object'))} \u2192 ` +
      `${orElse(action.target_name, 'Unknown target')}` +
      (textOf(action.amount) !== '' ? `${DOT}amount ${textOf(action.amount)}` : '');
    const detail = [orElse(action.phase_label, orElse(action.phase, 'Unknown phase')),
      orElse(action.step_label, orElse(action.step, 'Unknown step')),
      orElse(action.confidence, 'Unknown confidence'), orElse(action.evidence, 'Unknown evidence source'),
      `sequence ${orElse(action.sequence, 'Unknown')}`].join(DOT);
    return `<li><span>${escapeHtml(head)}</span><small>${escapeHtml(detail)}</small></li>`;
  }

  function exactEvidence(presentation) {
    const actions = Array.isArray(presentation.exact_turn_evidence) ? presentation.exact_turn_evidence : [];
    const groups = Array.isArray(presentation.exact_turn_evidence_groups) ? presentation.exact_turn_evidence_groups : [];
    if (!actions.length) return '<p class="empty">No exact turn evidence.</p>';
    if (!groups.length) return `<ul class="evidence-list">${actions.map(actionItem).join('')}</ul>`;
    let next = 0;
    let html = '<ul class="evidence-list">';
    for (const group of groups) {
      const count = Math.max(1, Number(group.count) || 1);
      const taken = actions.slice(next, next + count);
      next += count;
      if (count > 1) {
        html += `<li><details><summary>${escapeHtml(`${orElse(group.summary, 'Grouped evidence')} Sequences ` +
          `${orElse(group.sequence_start, '?')}${EN_DASH}${orElse(group.sequence_end, '?')}.`)}</summary>` +
          `<ul class="evidence-list">${taken.map(actionItem).join('')}</ul></details></li>`;
      } else {
        html += taken.map(actionItem).join('');
      }
    }
    return `${html}</ul>`;
  }

  function turnReport(game) {
    const presentations = Array.isArray(game.turn_presentations) ? game.turn_presentations : [];
    let html = '<section class="dialog-section"><h3>Turn-by-turn report</h3>';
    if (!presentations.length) return `${html}<p class="empty">No turn reconstruction is available.</p></section>`;
    for (const presentation of presentations) {
      const summaries = Array.isArray(presentation.readable_turn_summary) ? presentation.readable_turn_summary : [];
      const summary = summaries.map((item) => textOf(item && item.text)).filter(Boolean).join(' ') ||
        'No reliable narrative summary is available for this turn.';
      html += `<article class="turn-card"><h4>Turn ${escapeHtml(orElse(presentation.turn_number, '?'))}</h4>` +
        `<h5>Readable Turn Summary</h5><p>${escapeHtml(summary)}</p>` +
        `<h5>Exact Turn Evidence</h5>${exactEvidence(presentation)}</article>`;
    }
    return `${html}</section>`;
  }

  function renderReplay() {
    const holder = document.querySelector('#dialog-body .replay');
    if (holder) holder.innerHTML = `<h3>Replay</h3>${replayView()}`;
  }

  function showDialog(game, full) {
    const dialog = byId('game-dialog');
    const title = byId('dialog-title');
    const body = byId('dialog-body');
    if (!dialog || !title || !body) return;
    title.textContent = `${orElse(game.outcome, 'game').toUpperCase()} vs ${orElse(game.opponent_name, 'Unknown')}`;
    const line = [blanks(textOf(game.deck_identifier)), orElse(game.started_at, 'Date unavailable'),
      `${orElse(game.max_turn, '?')} turns`].join(DOT);
    state.replay = game;
    state.snapshot = 0;
    let html = `<p class="dialog-line">${escapeHtml(line)}</p>`;
    if (full || game.coaching) html += coachingSection(game);
    if (full || game.replay) html += '<section class="dialog-section replay"></section>';
    html += turnReport(game);
    body.innerHTML = html;
    renderReplay();
    if (!dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
  }

  async function openGame(row) {
    if (overHttp && textOf(row.game_id)) {
      try {
        const game = await getJson(`/api/games/${encodeURIComponent(textOf(row.game_id))}`);
        showDialog(game, false);
        return;
      } catch (error) {
        state.api = false;
      }
    }
    showDialog(row, true);
  }

  function bindDialog() {
    const dialog = byId('game-dialog');
    if (!dialog) return;
    const close = dialog.querySelector('button.close');
    if (close) close.addEventListener('click', () => (dialog.close ? dialog.close() : dialog.removeAttribute('open')));
    dialog.addEventListener('click', (event) => {
      const target = event.target;
      const snapshots = snapshotsOf(state.replay);
      if (target.matches('[data-replay="previous"]')) state.snapshot = Math.max(0, state.snapshot - 1);
      else if (target.matches('[data-replay="next"]')) state.snapshot = Math.min(snapshots.length - 1, state.snapshot + 1);
      else if (target.matches('[data-jump-turn]')) {
        const turn = Number(target.getAttribute('data-jump-turn'));
        const found = snapshots.findIndex((snapshot) => Number(snapshot.turn_number) === turn);
        if (found === -1) return;
        state.snapshot = found;
      } else return;
      renderReplay();
    });
    dialog.addEventListener('change', (event) => {
      if (!event.target.matches('[data-replay="jump"]')) return;
      state.snapshot = Number(event.target.value) || 0;
      renderReplay();
    });
  }

  // ---- Deck overview ----

  function bindDeckOverview() {
    const search = byId('deck-search');
    const cards = [...document.querySelectorAll('[data-deck-card]')];
    const status = byId('deck-page-status');
    const previous = byId('previous-decks');
    const next = byId('next-decks');
    if (!search || !status) return;
    const render = () => {
      const query = search.value.trim().toLowerCase();
      const kept = cards.filter((card) => (card.getAttribute('data-name') || '').indexOf(query) !== -1);
      const pages = Math.max(1, Math.ceil(kept.length / DECKS_PER_PAGE));
      state.deckPage = Math.min(Math.max(1, state.deckPage), pages);
      const shown = new Set(kept.slice((state.deckPage - 1) * DECKS_PER_PAGE, state.deckPage * DECKS_PER_PAGE));
      for (const card of cards) card.hidden = !shown.has(card);
      status.textContent = `Page ${state.deckPage} of ${pages}${DOT}${kept.length} deck(s)`;
      if (previous) previous.disabled = state.deckPage <= 1;
      if (next) next.disabled = state.deckPage >= pages;
    };
    search.addEventListener('input', () => {
      state.deckPage = 1;
      render();
    });
    if (previous) previous.addEventListener('click', () => { state.deckPage -= 1; render(); });
    if (next) next.addEventListener('click', () => { state.deckPage += 1; render(); });
    render();
  }

  // ---- Coaching Library ----

  function bindLibrary() {
    document.querySelectorAll('button[data-companion]').forEach((button) => {
      button.addEventListener('click', () => {
        window.open(button.getAttribute('data-companion'), 'tovrin-report',
          'width=980,height=900,resizable=yes,scrollbars=yes');
      });
    });
  }

  // ---- Trend ----

  function bindTrend() {
    const chart = byId('trend-chart');
    const notice = byId('trend-older');
    const groupings = window.DASHBOARD_TREND;
    if (!chart || !notice || !groupings) return;
    const buttons = [...document.querySelectorAll('button[data-trend]')];
    const label = (period) => `${textOf(period.period)}${DOT}${Number(period.games) || 0} games${DOT}` +
      `${Number(period.wins) || 0}${EN_DASH}${Number(period.losses) || 0}${DOT}` +
      `${Math.round((Number(period.win_rate) || 0) * 100)}%`;
    const daily = Array.isArray(groupings.daily) ? groupings.daily : [];
    const allDailyNotice = () => {
      if (!notice.textContent) notice.textContent = `Showing all ${chart.querySelectorAll('.trend-bar').length} daily period(s).`;
    };
    const draw = (kind) => {
      let periods = Array.isArray(groupings[kind]) ? groupings[kind] : [];
      notice.textContent = '';
      if (kind === 'daily' && periods.length > DAILY_BARS) {
        notice.textContent = `Showing the latest ${DAILY_BARS} daily bars; ${periods.length - DAILY_BARS} older period(s) are hidden.`;
        periods = periods.slice(periods.length - DAILY_BARS);
      }
      chart.innerHTML = periods.length ? periods.map((period) => {
        const text = escapeHtml(label(period));
        const height = Math.max(3, (Number(period.win_rate) || 0) * 100).toFixed(1);
        return `<div class="trend-bar" style="height:${height}%" title="${text}" data-label="${text}">` +
          `<span class="bar-label">${text}</span></div>`;
      }).join('') : '<p class="empty">More sessions are needed.</p>';
      if (kind === 'daily' && periods.length) allDailyNotice();
      for (const button of buttons) {
        const active = button.getAttribute('data-trend') === kind;
        button.classList.toggle('active', active);
        button.setAttribute('aria-pressed', active ? 'true' : 'false');
      }
    };
    for (const button of buttons) button.addEventListener('click', () => draw(button.getAttribute('data-trend')));
    if (daily.length) allDailyNotice();
  }

  // ---- Page details ----

  function bindPageDetails() {
    const banner = byId('parse-success');
    if (banner) window.setTimeout(() => { banner.hidden = true; }, 8000);
    const eyebrow = document.querySelector('.brand-title .eyebrow');
    if (eyebrow) {
      const match = /Version\s+(\S+)/.exec(eyebrow.textContent || '');
      if (match) eyebrow.textContent = `Local analytics${DOT}Version ${match[1]}`;
    }
    const open = byId('open-tovrin');
    const fallback = byId('open-fallback');
    if (open && fallback) {
      open.addEventListener('click', () => {
        window.setTimeout(() => {
          fallback.hidden = false;
          window.setTimeout(() => { fallback.hidden = true; }, 7000);
        }, 1800);
      });
    }
  }

  bindPageDetails();
  bindLibrary();
  bindDeckOverview();
  bindTrend();
  bindDialog();
  bindExplorer();
})();
