// The page of reelweb: the node list and one node's local screen, from the
// server's stream. Keys go to the node only once the sysop has taken its
// keyboard; the server drops any other.
'use strict';

const kRows = 25;
const kColumns = 80;
// Keys the door has a meaning for, by the browser's name of them.
const kNamedKeys = new Set([
  'F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'F8', 'F9', 'F10', 'F11', 'F12',
  'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'Insert', 'Delete',
  'PageUp', 'PageDown', 'Enter', 'Backspace', 'Tab', 'Escape',
]);

const state = {
  socket: null,
  failures: 0,
  watching: '',
  typing: false,
  rows: [],
  cursor: [0, 0, true],
  dirty: new Set(),
  drawQueued: false,
};

function blankRows() {
  state.rows = [];
  for (let r = 0; r < kRows; ++r) state.rows.push({ text: Array(kColumns).fill(' '), attrs: new Uint8Array(kColumns).fill(7) });
}

function send(line) {
  if (state.socket && state.socket.readyState === WebSocket.OPEN) state.socket.send(line);
}

function modifiers(event) {
  const m = (event.shiftKey ? 's' : '') + (event.altKey ? 'a' : '') + (event.ctrlKey ? 'c' : '');
  return m || '-';
}

// ---- the screen ----

function classesOf(attr) {
  const names = ['f' + (attr & 0x0f), 'b' + ((attr >> 4) & 0x07)];
  if (attr & 0x80) names.push('blink');
  return names.join(' ');
}

function drawRow(r) {
  const screen = document.getElementById('screen');
  const element = screen.children[r];
  const row = state.rows[r];
  const [cc, cr, visible] = state.cursor;
  const fragment = document.createDocumentFragment();
  const cursorRow = visible && cr === r;
  let start = 0;
  for (let c = 1; c <= kColumns; ++c) {
    // A run ends where the colours change, and the cursor's cell is a run of its own.
    const boundary = c === kColumns || row.attrs[c] !== row.attrs[start] || (cursorRow && (c === cc || c === cc + 1));
    if (!boundary) continue;
    const span = document.createElement('span');
    span.className = classesOf(row.attrs[start]);
    if (cursorRow && start === cc) span.classList.add('cursor');
    span.textContent = row.text.slice(start, c).join('');
    fragment.appendChild(span);
    start = c;
  }
  element.replaceChildren(fragment);
}

function draw() {
  state.drawQueued = false;
  for (const r of state.dirty) drawRow(r);
  state.dirty.clear();
}

function queueDraw(rows) {
  for (const r of rows) state.dirty.add(r);
  if (!state.drawQueued) {
    state.drawQueued = true;
    requestAnimationFrame(draw);
  }
}

function takeScreen(message) {
  if (message.id !== state.watching) return;
  const changed = [state.cursor[1]];
  if (message.full) blankRows();
  for (const [r, text, attrs] of message.rows) {
    const row = state.rows[r];
    row.text = Array.from(text);
    for (let c = 0; c < kColumns; ++c) row.attrs[c] = parseInt(attrs.substr(c * 2, 2), 16);
    changed.push(r);
  }
  state.cursor = message.cursor;
  changed.push(state.cursor[1]);
  if (message.full) for (let r = 0; r < kRows; ++r) changed.push(r);
  queueDraw(changed);
  document.getElementById('screen').dataset.frames = String(Number(document.getElementById('screen').dataset.frames || 0) + 1);
}

// ---- the node list ----

// The rows are changed in place, so a row the sysop is about to click on
// stays the same element while its caller's facts change.
function takeNodes(nodes) {
  const body = document.querySelector('#nodes tbody');
  const existing = new Map();
  for (const tr of body.querySelectorAll('tr[data-node]')) existing.set(tr.dataset.node, tr);
  const fields = ['node', 'caller', 'mode', 'left', 'doing'];
  let previous = null;
  for (const node of nodes) {
    let tr = existing.get(node.id);
    existing.delete(node.id);
    if (!tr) {
      tr = document.createElement('tr');
      tr.dataset.node = node.id;
      for (const name of fields) {
        const td = document.createElement('td');
        td.className = name;
        tr.appendChild(td);
      }
      tr.addEventListener('click', () => watch(node.id));
    }
    const values = [node.id, node.caller, node.mode, node.left, node.doing];
    fields.forEach((name, i) => {
      const td = tr.children[i];
      if (td.textContent !== values[i]) td.textContent = values[i];
    });
    tr.classList.toggle('chosen', node.id === state.watching);
    // In the server's order, after the row before it.
    const want = previous ? previous.nextSibling : body.firstChild;
    if (want !== tr) body.insertBefore(tr, want);
    previous = tr;
  }
  for (const tr of existing.values()) tr.remove();
  const none = body.querySelector('tr.none');
  if (nodes.length === 0 && !none) {
    const tr = document.createElement('tr');
    tr.className = 'none';
    const td = document.createElement('td');
    td.colSpan = 5;
    td.textContent = 'No node is running.';
    tr.appendChild(td);
    body.appendChild(tr);
  } else if (nodes.length > 0 && none) {
    none.remove();
  }
  document.body.dataset.lists = String(Number(document.body.dataset.lists || 0) + 1);
}

function showKeyboard() {
  document.body.classList.toggle('typing', state.typing);
  const take = document.getElementById('take');
  take.disabled = !state.watching;
  take.textContent = state.typing ? 'Give the keyboard back' : 'Take the keyboard';
  for (const button of document.querySelectorAll('#keys button')) button.disabled = !state.typing;
  const watching = document.getElementById('watching');
  if (!state.watching) watching.textContent = 'Choose a node to watch.';
  else if (state.typing) watching.textContent = 'Typing into ' + state.watching + '.';
  else watching.textContent = 'Watching ' + state.watching + '; the keyboard is the caller\'s alone.';
}

function watch(id) {
  state.watching = id;
  state.typing = false;
  blankRows();
  queueDraw([...Array(kRows).keys()]);
  for (const tr of document.querySelectorAll('#nodes tr[data-node]')) tr.classList.toggle('chosen', tr.dataset.node === id);
  send('watch ' + id);
  showKeyboard();
}

// ---- the stream ----

function connect() {
  const link = document.getElementById('link');
  const socket = new WebSocket((location.protocol === 'https:' ? 'wss://' : 'ws://') + location.host + '/stream');
  state.socket = socket;
  socket.addEventListener('open', () => {
    state.failures = 0;
    link.textContent = 'live';
    if (state.watching) send('watch ' + state.watching);
  });
  socket.addEventListener('message', (event) => {
    const message = JSON.parse(event.data);
    if (message.t === 'nodes') takeNodes(message.nodes);
    else if (message.t === 'screen') takeScreen(message);
    else if (message.t === 'keyboard' && message.id === state.watching) {
      state.typing = message.taken;
      showKeyboard();
    } else if (message.t === 'gone' && message.id === state.watching) {
      state.watching = '';
      state.typing = false;
      showKeyboard();
      document.getElementById('watching').textContent = message.id + ' has ended.';
    }
  });
  socket.addEventListener('close', () => {
    link.textContent = 'reconnecting…';
    state.typing = false;
    showKeyboard();
    // A session that has ended gets the login page again.
    if (++state.failures > 3) location.reload();
    else setTimeout(connect, 1000);
  });
}

function onKey(event) {
  if (!state.typing) return;
  if (event.key.length === 1 || (event.key.length === 2 && event.key.codePointAt(0) > 0xffff)) {
    send('text ' + (event.altKey || event.ctrlKey ? modifiers(event) : '-') + ' ' + event.key);
  } else if (kNamedKeys.has(event.key)) {
    send('key ' + modifiers(event) + ' ' + event.key);
  } else {
    return;
  }
  event.preventDefault();
}

document.addEventListener('DOMContentLoaded', () => {
  const screen = document.getElementById('screen');
  for (let r = 0; r < kRows; ++r) {
    const row = document.createElement('div');
    row.className = 'row';
    screen.appendChild(row);
  }
  blankRows();
  queueDraw([...Array(kRows).keys()]);
  screen.addEventListener('keydown', onKey);
  document.getElementById('take').addEventListener('click', () => {
    send('take ' + (state.typing ? '0' : '1'));
    screen.focus();
  });
  for (const button of document.querySelectorAll('#keys button')) {
    button.addEventListener('click', () => {
      send('key - ' + button.dataset.key);
      screen.focus();
    });
  }
  showKeyboard();
  connect();
});
