// The deck-version selector of the historical report page.  The page
// embeds TOVRIN_REPORT_DATA = {all, versions}, each view holding games,
// wins, losses, win_rate, matchups [{name, games, wins, losses, win_rate}]
// and observations [text].  Choosing a version shows its record in the
// Games, Record and Win Rate tiles and the header, and its matchups and
// observations; "All versions" shows the deck's own again.  Every text is
// inserted as text, never as HTML.
/* global TOVRIN_REPORT_DATA */
(function () {
  'use strict';

  const data = TOVRIN_REPORT_DATA;
  const NO_MATCHUPS = 'No matchup records are available.';
  const NO_OBSERVATIONS = 'More games are needed before an earlier-versus-more-recent comparison can be made.';

  function percent(rate) {
    return rate === null || rate === undefined ? '\u2014' : (rate * 100).toFixed(1) + '%';
  }

  function setText(id, text) {
    const element = document.getElementById(id);
    if (element) element.textContent = text;
  }

  function cell(row, text, sortValue) {
    const td = document.createElement('td');
    td.textContent = text;
    if (sortValue !== undefined) td.setAttribute('data-sort-value', String(sortValue));
    row.appendChild(td);
  }

  function showMatchups(matchups) {
    const body = document.getElementById('matchup-body');
    body.replaceChildren();
    if (matchups.length === 0) {
      const row = body.insertRow();
      const td = document.createElement('td');
      td.colSpan = 5;
      td.textContent = NO_MATCHUPS;
      row.appendChild(td);
      return;
    }
    matchups.forEach((matchup) => {
      const row = body.insertRow();
      cell(row, matchup.name);
      cell(row, String(matchup.games), matchup.games);
      cell(row, String(matchup.wins));
      cell(row, String(matchup.losses));
      cell(row, percent(matchup.win_rate), matchup.win_rate === null ? -1 : matchup.win_rate);
    });
  }

  function showObservations(observations) {
    const box = document.getElementById('observations');
    box.replaceChildren();
    const texts = observations.length ? observations : [NO_OBSERVATIONS];
    texts.forEach((text) => {
      const paragraph = document.createElement('p');
      paragraph.textContent = text;
      box.appendChild(paragraph);
    });
  }

  function show(view) {
    setText('tile-games', String(view.games));
    setText('tile-record', view.wins + '\u2013' + view.losses);
    setText('tile-win-rate', percent(view.win_rate));
    setText('games-analyzed', String(view.games));
    showMatchups(view.matchups);
    showObservations(view.observations);
  }

  const selector = document.getElementById('version-select');
  if (selector) {
    selector.addEventListener('change', () => {
      const view = selector.value === 'all' ? data.all : data.versions[Number(selector.value)];
      if (view) show(view);
    });
  }
})();
