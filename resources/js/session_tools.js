// Undo and redo, reopening saved sessions, and their keyboard shortcuts.
// Every edit is kept by the application (the operation table marks the
// edits); the page only asks for a step back or forward and shows the state
// that comes back.
import { call, isError } from './bridge.js';
import { store, emit, on } from './store.js';
import { anyModalOpen, ask } from './modals.js';
import { isTyping } from './photo_view.js';

export class SessionTools {
  // els: {undo, redo, openSession, saveSession, saveSessionAs, exportPdf,
  // openPhoto}; applyState shows a whole payload (new photo), applyEdits one
  // that keeps the photo.
  constructor(els, applyState, applyEdits) {
    this.els = els;
    this.applyState = applyState;
    this.applyEdits = applyEdits;
    els.undo.addEventListener('click', () => this.step('undo'));
    els.redo.addEventListener('click', () => this.step('redo'));
    els.openSession.addEventListener('click', () => this.open(null));
    on('history', () => this.render());
    on('image', () => this.render());
    window.addEventListener('keydown', (e) => this.key(e));
    this.render();
  }

  render() {
    this.els.undo.disabled = !store.image || !store.canUndo;
    this.els.redo.disabled = !store.image || !store.canRedo;
  }

  async step(op) {
    if (!store.image) return null;
    const r = await call(op);
    if (isError(r)) { emit('status', r.error); return r; }
    store.handEdited = true;  // what came back may hold edits of the user's
    await this.applyEdits(r);
    emit('restored');
    emit('status', op === 'undo' ? 'Undone.' : 'Redone.');
    return r;
  }

  // Opens a session file: the dialog when `path` is null.
  async open(path) {
    const r = await call('open_session', path);
    if (r === null || r === undefined) { emit('status', 'No session chosen.'); return null; }
    if (isError(r)) { emit('status', r.error); return null; }
    await this.applyState(r);
    emit('restored');
    emit('status', `${r.filename}: session restored.`);
    return r;
  }

  // After a photo opens: a session saved beside it may be restored.
  async offer(state) {
    if (!state || !state.session_file) return;
    const name = state.session_file.split('/').pop();
    const yes = await ask('ask-modal', 'Restore the saved session?',
      `${name} was saved for this photo. Restore its pitch points, fit, players, arrows and match settings?`,
      'Restore');
    if (yes) await this.open(state.session_file);
  }

  key(e) {
    if (!(e.ctrlKey || e.metaKey) || isTyping(e)) return;
    const k = e.key.toLowerCase();
    const fieldOpen = !document.getElementById('field-modal').hidden;
    // Undo works in the diagram editor too; the other shortcuts only on the page itself.
    if (anyModalOpen() && !(fieldOpen && (k === 'z' || k === 'y'))) return;
    // The File menu shows the same keys.
    const click = (b) => { e.preventDefault(); if (!b.disabled) b.click(); };
    if (k === 'z' && !e.shiftKey) { e.preventDefault(); this.step('undo'); }
    else if ((k === 'z' && e.shiftKey) || k === 'y') { e.preventDefault(); this.step('redo'); }
    else if (k === 'o' && e.shiftKey) { e.preventDefault(); this.open(null); }
    else if (k === 'o') click(this.els.openPhoto);
    else if (k === 's' && e.shiftKey) click(this.els.saveSessionAs);
    else if (k === 's') click(this.els.saveSession);
    else if (k === 'e') click(this.els.exportPdf);
  }
}
