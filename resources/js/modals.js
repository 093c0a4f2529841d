// Modals, confirmations and toasts.
const backdrop = () => document.getElementById('modal-backdrop');
const openStack = [];
const closeHooks = new Map();

export function openModal(id) {
  const el = document.getElementById(id);
  if (!el) return false;
  if (!el.hidden) return true;
  el.hidden = false;
  openStack.push(id);
  backdrop().hidden = false;
  const focus = el.querySelector('button.primary, button');
  if (focus) focus.focus();
  el.dispatchEvent(new CustomEvent('modal-open'));
  return true;
}

export function closeModal(id) {
  const el = document.getElementById(id || openStack[openStack.length - 1]);
  if (!el || el.hidden) return;
  el.hidden = true;
  const i = openStack.lastIndexOf(el.id);
  if (i >= 0) openStack.splice(i, 1);
  backdrop().hidden = openStack.length === 0;
  const hook = closeHooks.get(el.id);
  if (hook) hook();
}

export function onModalClose(id, fn) { closeHooks.set(id, fn); }
export function anyModalOpen() { return openStack.length > 0; }
// The id of the modal on top, or null.
export function topModal() { return openStack.length ? openStack[openStack.length - 1] : null; }

// Asks a yes/no question in the confirm modal `id` (a title, a paragraph and
// one button without data-close) and resolves to true for yes. Any other way
// out (Cancel, ×, Esc, the backdrop) answers no, so an awaiting caller never hangs.
export function ask(id, title, body, yes) {
  closeModal(id);  // a question still open is answered no
  const el = document.getElementById(id);
  el.querySelector('h2').textContent = title;
  el.querySelector('.modal-body p').textContent = body;
  const ok = el.querySelector('footer button:not([data-close])');
  ok.textContent = yes;
  return new Promise((resolve) => {
    let answer = false;
    ok.onclick = () => { answer = true; closeModal(id); };
    onModalClose(id, () => { ok.onclick = null; closeHooks.delete(id); resolve(answer); });
    openModal(id);
  });
}

export function toast(message, kind = 'info', ms) {
  const box = document.getElementById('toasts');
  if (!box) return;
  const t = document.createElement('div');
  t.className = `toast ${kind}`;
  t.textContent = message;
  const x = document.createElement('button');
  x.className = 'x';
  x.textContent = '×';
  x.title = 'Dismiss';
  x.onclick = () => t.remove();
  t.appendChild(x);
  // One message at a time: the latest replaces whatever was showing.
  box.replaceChildren(t);
  const life = ms ?? (kind === 'error' ? 12000 : 5000);
  setTimeout(() => t.remove(), life);
}

export function initModals() {
  document.addEventListener('click', (ev) => {
    const btn = ev.target.closest('[data-close]');
    if (btn) closeModal(btn.closest('.modal').id);
  });
  backdrop().addEventListener('click', () => closeModal());
  document.addEventListener('keydown', (ev) => {
    if (ev.key === 'Escape' && openStack.length) { ev.preventDefault(); ev.stopPropagation(); closeModal(); }
  }, true);
}

// The application's Help menu calls this by name.
window.openModal = openModal;
window.closeModal = closeModal;
