// The table sorter of every Tovrin report page.  Clicking a header cell
// with data-sort sorts the rows of the table's body marked data-sort-body
// (else its last body) by that column: ascending first, then descending,
// and so on; clicking a column clears the direction of the others.  A
// cell sorts by its data-sort-value, else its text; "%", ",", "$" and
// dashes are ignored when reading a number.
(function () {
  'use strict';

  function sortText(cell) {
    const raw = cell.hasAttribute('data-sort-value') ? cell.getAttribute('data-sort-value') : cell.textContent;
    return raw.trim();
  }

  function numberOf(text) {
    const cleaned = text.replace(/[%,$\u2013\u2014]/g, '').trim();
    if (cleaned === '') return null;
    const value = Number(cleaned);
    return Number.isFinite(value) ? value : null;
  }

  function compare(a, b) {
    const x = numberOf(a);
    const y = numberOf(b);
    if (x !== null && y !== null) return x - y;
    return a.toLowerCase().localeCompare(b.toLowerCase());
  }

  function sortBy(table, header, headers) {
    const body = table.querySelector('tbody[data-sort-body]') || table.tBodies[table.tBodies.length - 1];
    if (!body) return;
    const ascending = header.getAttribute('data-direction') !== 'ascending';
    headers.forEach((other) => {
      other.removeAttribute('data-direction');
      other.removeAttribute('aria-sort');
    });
    header.setAttribute('data-direction', ascending ? 'ascending' : 'descending');
    header.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
    const column = header.cellIndex;
    const rows = Array.from(body.rows).filter((row) => row.cells.length > column);
    rows.sort((r1, r2) => {
      const order = compare(sortText(r1.cells[column]), sortText(r2.cells[column]));
      return ascending ? order : -order;
    });
    rows.forEach((row) => body.appendChild(row));
  }

  document.querySelectorAll('table.sortable').forEach((table) => {
    const headers = Array.from(table.querySelectorAll('thead th[data-sort]'));
    headers.forEach((header) => header.addEventListener('click', () => sortBy(table, header, headers)));
  });
})();
