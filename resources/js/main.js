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
  time: $('video-time'), seek: $('video-seek'), seekMarks: $('seek-marks'), follow: $('btn-follow'), stepBack: $('btn-step-back'), stepFwd: $('btn-step-fwd'), capture: $('btn-capture'),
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
  saveSession: $('btn-save-session'), exportPdf: $('btn-export'),
}, (s) => applyState(s), (s) => applyEdits(s));
onEdit((op, byHand) => { if (byHand) store.handEdited = true; else if (op === 'redetect_with_landmarks') store.handEdited = false; });
players.confirmRedetect = () => !store.handEdited || ask('ask-modal', 'Detect again?',
  'Detecting again replaces every player on this photo, including the ones you moved, added or deleted by hand. Undo (Ctrl+Z) brings them back.',
  'Detect again');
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
  document.querySelector('.tab[data-tab="calibrate"]').classList.toggle('done', store.hasHomography);
  document.querySelector('.tab[data-tab="players"]').classList.toggle('done', store.players.length > 0);
  $('btn-field-editor').disabled = !store.hasHomography;
  $('btn-positions').disabled = !store.image;
}
on('players', markSteps);
on('fit', () => { markSteps(); emit('preview'); });

// ---------------------------------------------------------------- state payload
async function applyState(s) {
  store.image = { width: s.image_width, height: s.image_height, filename: s.filename, path: s.image_path };
  store.selectedId = null;
  store.handEdited = false;
  $('file-name').textContent = s.filename || '';
  $('file-name').title = s.image_path || '';
  $('empty-hint').hidden = true;
  $('stage-tools').hidden = false;
  $('btn-export').disabled = false;
  $('btn-save-session').disabled = false;
  await view.setImage(s.image_b64);
  await applyEdits(s);
  emit('image');  // after the payload: the parts reset against the new photo's players and points
  const n = store.players.length;
  status(store.hasHomography
    ? `${s.filename}: calibrated, ${n === 1 ? '1 player' : `${n} players`}.`
    : `${s.filename}: mark at least four pitch points, then fit the pitch.`);
  showTab(store.hasHomography ? 'players' : 'calibrate');
}

// A payload that keeps the photo (undo, redo): everything else as it came back.
async function applyEdits(s) {
  store.hasHomography = !!s.has_homography;
  store.hasCalibration = !!s.has_calibration;
  store.ghosts = s.ghosts || [];
  store.prevOverlay = s.prev_frame_overlay_b64 ?? null;
  if (!(s.players || []).some((p) => p.id === store.selectedId)) store.selectedId = null;
  if (s.settings) settings.show(s.settings);
  absorb({ ...s, players: s.players || [], landmarks: s.landmarks || [] });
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

$('btn-export').addEventListener('click', async () => {
  try {
    const r = await call('export_pdf');
    if (isError(r)) { status(r.error === 'cancelled' ? 'Export cancelled.' : r.error); return; }
    showPath('PDF written:', r.path);
    toast(`PDF written to ${r.path}`, 'info', 8000);
  } catch { /* shown by the bridge */ }
});

$('btn-save-session').addEventListener('click', async () => {
  try {
    const r = await call('save_session');
    if (isError(r)) { status(r.error); return; }
    showPath('Session saved:', r.path);
    toast(`Session saved to ${r.path}`, 'info', 8000);
  } catch { /* shown by the bridge */ }
});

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
// The application recoloured the dots of a team whose colour the user changed.
on('settings-updated', ({ before, after }) => {
  const recoloured = [['team_a', 'team_a'], ['team_b', 'team_b'], ['ref', 'ref_color']]
    .filter(([, key]) => before[key] !== after[key] && after[key]);
  if (recoloured.length && store.players.length) {
    for (const p of store.players) {
      const hit = recoloured.find(([role]) => role === p.role);
      if (hit) p.color_hex = hexOf(after[hit[1]]);
    }
    emit('players');
    refreshPreview();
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
players.render();

// What automation and curious developers can look at.
window.spotgramPage = { store, view, calibration, players, field, settings, video, sessionTools, call, open: loadPath, ready: false };

async function start() {
  try {
    await settings.load();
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
