// The Coaching Companion page's one behaviour: "Copy Game Reference" puts
// the game reference on the clipboard, or, where the browser has no
// clipboard or refuses it, shows the reference in a read-only field with
// its text selected so the player can copy it by hand.
(function () {
  'use strict';
  const button = document.querySelector('[data-copy-game-reference]');
  const status = document.getElementById('game-reference-status');
  const fallback = document.getElementById('game-reference-fallback');
  const manual = document.getElementById('game-reference-manual');
  if (!button || !status || !fallback || !manual) return;

  function showFallback() {
    status.textContent = 'Tovrin could not copy the game reference. Select the reference below and copy it manually.';
    fallback.hidden = false;
    manual.focus();
    manual.select();
  }

  button.addEventListener('click', async function () {
    button.disabled = true;
    status.textContent = '';
    fallback.hidden = true;
    const reference = button.getAttribute('data-game-reference') || '';
    try {
      if (!navigator.clipboard || typeof navigator.clipboard.writeText !== 'function') throw new Error('no clipboard');
      await navigator.clipboard.writeText(reference);
      status.textContent = 'Game reference copied.';
    } catch (error) {
      showFallback();
    } finally {
      button.disabled = false;
    }
  });
})();
