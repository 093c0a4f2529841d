// Starts the page: builds the parts, wires the top bar, the tabs and the
// keyboard, opens the start-up photo, and renders each state payload.
import { call, callOk, isError, onBusyChange, onEdit } from './bridge.js';
import { store, emit, on, absorb } from './store.js';
import { initModals, openModal, closeModal, anyModalOpen, toast, ask } from './modals.js';
import { PhotoView, isTyping } from './photo_view.js';
import { Calibration } from './calibration.js';
import { Players, ROLE_KEYS } from './players.js';
import { FieldEditor } from './field_editor.js';
import { Settings, hexOf, PALETTE } from './settings.js';
import { VideoView } from './video_view.js';
import { SessionTools } from './session_tools.js';

const $ = (id) => document.getElementById(id);

initModals();

const view = new PhotoView($('photo-canvas'), $('loupe'), (s) => { $('zoom-label').textContent = `${Math.round(s * 100)}%`; });
const calibration = new Calibration(view, {
  list: $('landmark-list'), fit: $('btn-homography'), findPitch: $('btn-findpitch'), autofind: $('btn-autofind'),
  result: $('calib-result'), showGrid: $('show-grid'),
  settings: { update: (patch) => settings.update(patch), settled: () => settings.settled() },
  // A fit that kept players corrected by hand offers to find them again.
  offerRedetect: (r) => offerRedetect(`The fit kept the ${r.kept_players === 1 ? 'player' : `${r.kept_players} players`} on this photo because ${r.kept_because === 'carried' ? 'they were carried over from the previous frame' : 'you corrected players by hand'}. Find the players again with the new fit? This replaces them; Undo (Ctrl+Z) brings them back.`),
});
const players = new Players(view, {
  counts: $('player-counts'), addButtons: [...document.querySelectorAll('#add-buttons [data-add]')],
  roleButtons: [...document.querySelectorAll('#role-buttons [data-role]')],
  otherColor: $('add-other-color'), selected: $('selected-player'), del: $('btn-delete-player'),
  redetect: $('btn-redetect'), result: $('players-result'), showLabels: $('show-labels'),
});
const settings = new Settings($('settings-form'));
const video = new VideoView(view, {
  stage: $('stage'), pane: $('video-pane'), video: $('video-player'), videoName: $('video-name'), playerNote: $('player-note'),
  time: $('video-time'), seek: $('video-seek'), seekMarks: $('seek-marks'), follow: $('btn-follow'), stepBack: $('btn-step-back'), stepFwd: $('btn-step-fwd'), capture: $('btn-capture'), play: $('btn-play'),
  closePane: $('btn-close-video'), autoForm: $('auto-form'), autoStart: $('auto-start'), autoInterval: $('auto-interval'),
  autoCount: $('auto-count'), autoGo: $('btn-auto'), useNow: $('btn-use-now'), paneResult: $('pane-result'),
  strip: $('frame-strip'), thumbs: $('frame-thumbs'), showVideo: $('btn-show-video'), prev: $('btn-prev-frame'),
  next: $('btn-next-frame'), position: $('frame-position'), inherit: $('inherit'), deleteFrame: $('btn-delete-frame'),
  clear: $('btn-clear-frames'), exportBtn: $('btn-export-anim'), exportForm: $('export-anim-form'), exportFps: $('export-fps'),
  exportNote: $('export-anim-note'), exportResult: $('export-anim-result'), exportGo: $('btn-export-anim-go'),
  openVideo: [$('btn-open-video'), $('btn-open-video-empty')], emptyVideoNote: $('empty-video-note'),
  showPrev: $('show-prev'), prevToggle: $('prev-toggle'), carryNote: $('carry-note'),
  exportFormat: $('export-format'), exportPositions: $('btn-export-positions'), processClip: $('btn-process-clip'),
  clipForm: $('process-clip-form'), clipStart: $('clip-start'), clipInterval: $('clip-interval'), clipCount: $('clip-count'),
  clipProgressBox: $('clip-progress-box'), clipProgress: $('clip-progress'), clipProgressText: $('clip-progress-text'),
  clipResult: $('process-clip-result'), clipGo: $('btn-process-clip-go'), clipCancel: $('btn-process-clip-cancel'),
}, (path, inherit) => loadPath(path, inherit));
video.showState = (s) => openResult(s);
const sessionTools = new SessionTools({
  undo: $('btn-undo'), redo: $('btn-redo'), openSession: $('btn-open-session'),
  saveSession: $('btn-save-session'), saveSessionAs: $('btn-save-session-as'), exportPdf: $('btn-export'),
  openPhoto: $('btn-open'),
}, (s) => applyState(s), (s) => applyEdits(s));
onEdit((op, byHand) => { if (byHand) store.handEdited = true; else if (op === 'redetect_with_landmarks') store.handEdited = false; });
players.confirmRedetect = () => !store.handEdited || ask('ask-modal', 'Detect again?',
  'Detecting again replaces every player on this photo, including the ones you moved, added or deleted by hand. Undo (Ctrl+Z) brings them back.',
  'Detect again');
// Asks, then finds the players again without asking twice.
async function offerRedetect(text) {
  if (!(await ask('ask-modal', 'Find the players again?', text, 'Find them again'))) {
    status('The players were kept as they were.');
    return;
  }
  const confirm = players.confirmRedetect;
  players.confirmRedetect = null;
  try { await players.redetect(); } finally { players.confirmRedetect = confirm; }
}
const field = new FieldEditor($('field-canvas'), { direction: $('field-direction'), reset: $('btn-field-reset') }, () => refreshPreview());

view.onBackgroundClick = () => { if (store.selectedId !== null) players.select(null); };

// ---------------------------------------------------------------- status
function status(text) { $('status-text').textContent = text; }
on('status', status);
on('path', ({ label, path }) => showPath(label, path));
on('hint', (text) => { $('stage-hint').textContent = text; $('stage-hint').hidden = !text; });
on('tool', (kind) => { if (kind !== 'landmark') calibration.cancelPick(); if (kind !== 'add') players.disarm(); });
onBusyChange((busy) => { document.body.classList.toggle('is-busy', busy); });

function showPath(label, path) {
  status(label);
  $('status-path').textContent = path;
  $('status-path').title = path;
}

// ---------------------------------------------------------------- preview
on('preview', () => {
  const img = $('preview-img');
  if (store.preview) { img.src = store.preview; img.hidden = false; $('preview-empty').hidden = true; } else {
    img.hidden = true; $('preview-empty').hidden = false;
  }
  $('preview-note').textContent = store.hasHomography ? 'to scale' : (store.players.length ? 'rough, until the pitch is fitted' : '');
});

// After edits in the diagram editor: the diagram as it now stands.
async function refreshPreview() {
  if (!store.image) return;
  const r = await call('get_preview');
  if (!isError(r)) absorb(r);
}

// ---------------------------------------------------------------- tabs
function showTab(name) {
  for (const t of document.querySelectorAll('.tab')) t.classList.toggle('active', t.dataset.tab === name);
  for (const p of document.querySelectorAll('.panel')) p.classList.toggle('active', p.id === `panel-${name}`);
}
for (const t of document.querySelectorAll('.tab')) t.addEventListener('click', () => showTab(t.dataset.tab));
function markSteps() {
  document.querySelector('.tab[data-tab="settings"]').classList.toggle('done', settingsConfirmed);
  document.querySelector('.tab[data-tab="calibrate"]').classList.toggle('done', store.hasHomography);
  document.querySelector('.tab[data-tab="players"]').classList.toggle('done', store.players.length > 0);
  $('btn-field-editor').disabled = !store.hasHomography;
  // Without a fit the diagram would be empty: the PDF waits for one.
  $('btn-export').disabled = !store.image || !store.hasHomography;
  $('btn-export').title = store.hasHomography ? 'Write the photo and the diagram to a PDF (Ctrl+E)' : 'Fit the pitch first: without it the diagram is empty';
  $('btn-positions').disabled = !store.image;
}
// Whether the user has set the match settings once (they are kept from then on).
let settingsConfirmed = false;
$('btn-settings-done').addEventListener('click', async () => {
  await settings.settled();
  settingsConfirmed = true;
  markSteps();
  showTab('calibrate');
  status(store.image ? 'Now pick a pitch point in the list and click it in the photo.' : 'Now open a match photo.');
});

// ---------------------------------------------------------------- title
// The window's title: the file, and a mark while there are unsaved changes.
function showTitle() {
  const name = store.image ? store.image.filename : '';
  document.title = name ? `${store.unsaved ? '• ' : ''}${name} — Spotgrammer` : 'Spotgrammer';
  $('unsaved-mark').hidden = !(store.image && store.unsaved);
}
on('saved-state', showTitle);
on('players', markSteps);
on('fit', () => { markSteps(); emit('preview'); });

// ---------------------------------------------------------------- state payload
async function applyState(s) {
  store.image = { width: s.image_width, height: s.image_height, filename: s.filename, path: s.image_path };
  store.selectedId = null;
  store.handEdited = false;
  $('file-name-text').textContent = s.filename || '';
  $('file-name').title = s.image_path || '';
  $('empty-hint').hidden = true;
  $('stage-tools').hidden = false;
  $('btn-save-session').disabled = false;
  $('btn-save-session-as').disabled = false;
  await view.setImage(s.image_b64);
  await applyEdits(s);
  emit('image');  // after the payload: the parts reset against the new photo's players and points
  const n = store.players.length;
  status(store.hasHomography
    ? `${s.filename}: calibrated, ${n === 1 ? '1 player' : `${n} players`}.`
    : settingsConfirmed ? `${s.filename}: mark at least four pitch points, then fit the pitch.`
      : `${s.filename}: first check the kits and the pitch size under Match.`);
  // A new user sets the kits first: they decide how the players are sorted.
  showTab(store.hasHomography ? 'players' : settingsConfirmed ? 'calibrate' : 'settings');
  showTitle();
}

// A payload that keeps the photo (undo, redo): everything else as it came back.
async function applyEdits(s) {
  store.hasHomography = !!s.has_homography;
  store.hasCalibration = !!s.has_calibration;
  store.ghosts = s.ghosts || [];
  store.prevOverlay = s.prev_frame_overlay_b64 ?? null;
  if (!(s.players || []).some((p) => p.id === store.selectedId)) store.selectedId = null;
  if (s.settings) settings.show(s.settings);
  absorb({ ...s, players: s.players || [], landmarks: s.landmarks || [], unsaved: !!s.unsaved, session_path: s.session_path ?? null });
  markSteps();
  if (!$('field-modal').hidden) await field.open();
}

async function openResult(r) {
  if (r === null || r === undefined) { status('No photo chosen.'); return null; }
  if (isError(r)) { status(r.error); return null; }
  await applyState(r);
  // The offer waits for the user; whoever opened the photo (the frame strip) does not.
  sessionTools.offer(r).catch(() => {});
  return r;
}

async function openPhoto() {
  try { await openResult(await call('select_image')); } catch { /* shown by the bridge */ }
}

// Resolves to the state payload, or null when nothing was opened.
async function loadPath(path, inherit = false) {
  try { return await openResult(await call('load_image', path, inherit)); } catch { return null; /* shown by the bridge */ }
}

// ---------------------------------------------------------------- top bar
$('btn-open').addEventListener('click', openPhoto);
$('btn-open-empty').addEventListener('click', openPhoto);
$('btn-help').addEventListener('click', () => openModal('help-modal'));
$('btn-fit').addEventListener('click', () => view.fit());
$('btn-zoom-in').addEventListener('click', () => view.zoomBy(1.25));
$('btn-zoom-out').addEventListener('click', () => view.zoomBy(0.8));
$('btn-field-editor').addEventListener('click', () => field.open().catch(() => {}));
// Where every dot stands, as data: the open photo, or every worked frame of the video.
$('btn-positions').addEventListener('click', async () => {
  try {
    const r = await call('export_positions');
    if (isError(r)) { $('field-result').textContent = r.error; $('field-result').className = 'result err'; return; }
    $('field-result').textContent = `Positions written: ${r.path}`;
    $('field-result').className = 'result ok';
    showPath('Positions written:', r.path);
  } catch { /* shown by the bridge */ }
});

async function exportPdf() {
  if ($('btn-export').disabled) { status(store.image ? 'Fit the pitch first: without it the diagram is empty.' : 'Open a photo first.'); return; }
  try {
    const r = await call('export_pdf');
    if (isError(r)) { status(r.error === 'cancelled' ? 'Export cancelled.' : r.error); return; }
    showPath('PDF written:', r.path);
    toast(`PDF written to ${r.path}`, 'info', 8000);
  } catch { /* shown by the bridge */ }
}
$('btn-export').addEventListener('click', exportPdf);

// Save writes the session's file (asking where the first time); Save as
// always asks. Resolves to true when the session was written.
async function saveSession(as = false) {
  if (!store.image) { status('Open a photo first.'); return false; }
  try {
    const r = await call(as ? 'save_session_as' : 'save_session');
    if (isError(r)) { status(r.error === 'cancelled' ? 'Not saved.' : r.error); return false; }
    absorb({ unsaved: false, session_path: r.path });
    showPath('Session saved:', r.path);
    toast(`Session saved to ${r.path}`, 'info', 8000);
    return true;
  } catch { return false; /* shown by the bridge */ }
}
$('btn-save-session').addEventListener('click', () => saveSession(false));
$('btn-save-session-as').addEventListener('click', () => saveSession(true));

// ---------------------------------------------------------------- closing
// The window asks before it closes; unsaved work is offered a save first.
function closeWindow() {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.spotgramWindow;
  if (h) h.postMessage('close');
}
async function requestClose() {
  if (!store.image || !store.unsaved) { closeWindow(); return; }
  if (!$('close-modal').hidden) return;
  $('close-body').textContent = `${store.image.filename} has changes that are not saved${store.sessionPath ? ` to ${store.sessionPath.split('/').pop()}` : ''}. Save them before closing?`;
  openModal('close-modal');
}
$('btn-close-save').addEventListener('click', async () => {
  closeModal('close-modal');
  if (await saveSession(false)) closeWindow();
});
$('btn-close-discard').addEventListener('click', () => { closeModal('close-modal'); closeWindow(); });

// ---------------------------------------------------------------- File menu
// The window's File menu runs the page's own commands.
const MENU = {
  'open-photo': () => openPhoto(),
  'open-video': () => video.selectVideo(),
  'open-session': () => sessionTools.open(null),
  save: () => saveSession(false),
  'save-as': () => saveSession(true),
  'export-pdf': () => exportPdf(),
  'export-gif': () => (video.open ? video.openExport() : status('Open a video and capture frames first: the GIF animates them.')),
};
window.spotgramMenu = (name) => {
  if (anyModalOpen()) return;  // a question on screen is answered first
  const run = MENU[name];
  if (run) Promise.resolve(run()).catch(() => {});
};

$('btn-reset').addEventListener('click', () => openModal('confirm-modal'));
async function reset(purge) {
  closeModal('confirm-modal');
  try {
    const r = await call('reset_session', purge);
    if (isError(r)) return;
    // A fresh page: every view state starts afresh with the session.
    window.location.reload();
  } catch { /* shown by the bridge */ }
}
$('btn-reset-keep').addEventListener('click', () => reset(false));
$('btn-reset-purge').addEventListener('click', () => reset(true));

// ---------------------------------------------------------------- settings
on('settings', ({ before, after }) => {
  for (const [id, key] of [['team-a', 'team_a'], ['team-b', 'team_b'], ['ref', 'ref_color']]) {
    $(`sw-${id}`).style.background = after[key] ? hexOf(after[key]) : 'transparent';
  }
  $('lbl-team-a').textContent = `Team A (${after.team_a})`;
  $('lbl-team-b').textContent = `Team B (${after.team_b})`;
  $('field-direction').value = after.team_a_direction === 'right' ? 'right' : 'left';
  if (before && (before.pitch_w !== after.pitch_w || before.pitch_h !== after.pitch_h)) calibration.refreshOptions();
});
// What the application did with a settings change: the players sorted again
// with the new kits, the pitch fitted again at a new size, or (with players
// corrected by hand) an offer to do so.
on('settings-updated', async ({ reply }) => {
  if (!reply || isError(reply)) return;
  if (reply.refit && !isError(reply.refit)) { await calibration.applyFit(reply.refit); return; }
  if (reply.refit) { calibration.setResult(reply.refit.error, 'err'); return; }
  if (typeof reply.redetected === 'number') {
    absorb(reply);
    store.selectedId = null;
    store.handEdited = false;
    const n = reply.players.length;
    status(`The players were found and sorted again with the new settings: ${n === 1 ? '1 player' : `${n} players`}.`);
    return;
  }
  // The dots as the new colours painted them.
  if (Array.isArray(reply.players)) absorb(reply);
  if (reply.redetect_offer) {
    await offerRedetect('You corrected players on this photo by hand, so they were not sorted again with the new settings. Find and sort them again now? This replaces them; Undo (Ctrl+Z) brings them back.');
  }
});
on('settings-external', () => settings.load());
{
  const sel = $('add-other-color');
  for (const [name] of PALETTE) sel.append(new Option(name, name));
  sel.value = 'red';
  const sw = () => { $('sw-other').style.background = hexOf(sel.value); };
  sel.addEventListener('change', sw);
  sw();
}

// ---------------------------------------------------------------- keyboard
window.addEventListener('keydown', (e) => {
  if (isTyping(e) || anyModalOpen()) return;
  if (e.key === 'Escape') { calibration.cancelPick(); players.disarm(); return; }
  if ((e.key === 'Delete' || e.key === 'Backspace') && store.selectedId !== null) { e.preventDefault(); players.deleteSelected(); return; }
  if (e.key in ROLE_KEYS && store.selectedId !== null && !e.ctrlKey && !e.altKey && !e.metaKey) {
    e.preventDefault();
    players.changeRole(ROLE_KEYS[e.key]);
    return;
  }
  if (e.key === 'PageDown' || e.key === 'PageUp') {
    if (video.open) { e.preventDefault(); video.step(e.key === 'PageDown' ? 1 : -1); }
    return;
  }
  if (e.key === 'f' || e.key === 'F') view.fit();
  else if (e.key === '+' || e.key === '=') view.zoomBy(1.25);
  else if (e.key === '-') view.zoomBy(0.8);
});

// ---------------------------------------------------------------- start
$('btn-export').disabled = true;
$('btn-save-session').disabled = true;
$('btn-save-session-as').disabled = true;
players.render();
showTitle();

// What automation and curious developers can look at.
window.spotgramPage = { store, view, calibration, players, field, settings, video, sessionTools, call, open: loadPath, requestClose, ready: false };

async function start() {
  try {
    await settings.load();
    // Settings kept from an earlier run are the user's: no need to lead
    // them through the Match tab again. A settings file that could not be
    // used is said so.
    const st = await callOk('get_settings_status');
    if (st) {
      settingsConfirmed = !!st.saved_before;
      if (st.notice) toast(st.notice, 'error', 15000);
    }
    showTab(settingsConfirmed ? 'calibrate' : 'settings');
    markSteps();
    await calibration.refreshOptions();
    const startup = await callOk('get_startup_image');
    if (typeof startup === 'string' && startup) await loadPath(startup);
    // After a start or a reload the application may still hold a video.
    await video.restore();
  } finally {
    window.spotgramPage.ready = true;
  }
}
start();
