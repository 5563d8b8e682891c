// The browser side of reelweb's whole-program tests: Debian's Chromium,
// headless, driven through its DevTools protocol by puppeteer-core. The test
// sends one JSON command a line on standard input and reads one JSON answer
// a line on standard output ({"ok":true,"value":…} or {"ok":false,"error":…}).
'use strict';

const readline = require('readline');
const fs = require('fs');
const path = require('path');
const http = require('http');
const puppeteer = require('puppeteer-core');

function findChromium() {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch (e) { /* not here */ }
    }
  }
  throw new Error('no chromium on PATH (Debian package chromium)');
}

let browser = null;
const pages = new Map();
const servers = [];

let front = null;

// The page in front is the one the command is for: a page behind others
// draws nothing (no animation frames) and a click on it never lands.
async function pageFor(name) {
  if (!pages.has(name)) {
    const page = await browser.newPage();
    await page.setViewport({ width: 1500, height: 820 });
    pages.set(name, page);
  }
  const page = pages.get(name);
  if (front !== page) {
    await page.bringToFront();
    front = page;
  }
  return page;
}

const commands = {
  async start() {
    // Root may not keep Chromium's sandbox; anyone else keeps it.
    const args = ['--disable-gpu', '--no-first-run', '--disable-dev-shm-usage'];
    if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
    browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, args });
    return await browser.version();
  },
  async open(c) {
    const page = await pageFor(c.page);
    const response = await page.goto(c.url, { waitUntil: 'load' });
    return response ? response.status() : 0;
  },
  // Another site's page on this machine: a server of its own on another
  // loopback port, so it is another origin. Answers its address.
  async serve(c) {
    const server = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end(c.html);
    });
    await new Promise((done) => server.listen(0, '127.0.0.1', done));
    servers.push(server);
    return 'http://127.0.0.1:' + server.address().port + '/';
  },
  async waitFor(c) {
    const page = await pageFor(c.page);
    const handle = await page.waitForFunction(c.js, { timeout: c.timeout || 15000, polling: 'mutation' });
    return await handle.jsonValue();
  },
  async waitPoll(c) {
    const page = await pageFor(c.page);
    const handle = await page.waitForFunction(c.js, { timeout: c.timeout || 15000, polling: 50 });
    return await handle.jsonValue();
  },
  async eval(c) {
    const page = await pageFor(c.page);
    return await page.evaluate(c.js);
  },
  async click(c) {
    const page = await pageFor(c.page);
    await page.click(c.selector);
    return true;
  },
  async type(c) {
    const page = await pageFor(c.page);
    await page.keyboard.type(c.text);
    return true;
  },
  async press(c) {
    const page = await pageFor(c.page);
    await page.keyboard.press(c.key);
    return true;
  },
  async submit(c) {
    const page = await pageFor(c.page);
    await page.type(c.selector, c.text);
    const [response] = await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.keyboard.press('Enter')]);
    return response ? response.status() : 0;
  },
  async cookies(c) {
    const page = await pageFor(c.page);
    return (await page.cookies()).map((k) => ({ name: k.name, httpOnly: k.httpOnly, sameSite: k.sameSite, secure: k.secure }));
  },
  async screenshot(c) {
    const page = await pageFor(c.page);
    fs.mkdirSync(path.dirname(c.path), { recursive: true });
    await page.screenshot({ path: c.path, clip: c.clip });
    return c.path;
  },
  async quit() {
    for (const server of servers) server.close();
    if (browser) await browser.close();
    browser = null;
    return true;
  },
};

const lines = readline.createInterface({ input: process.stdin });
let chain = Promise.resolve();
lines.on('line', (line) => {
  chain = chain.then(async () => {
    let answer;
    try {
      const command = JSON.parse(line);
      const run = commands[command.op];
      if (!run) throw new Error('unknown command ' + command.op);
      answer = { ok: true, value: await run(command) };
    } catch (e) {
      answer = { ok: false, error: String(e && e.message ? e.message : e) };
    }
    process.stdout.write(JSON.stringify(answer === undefined ? null : answer) + '\n');
  });
});
lines.on('close', () => {
  chain.then(async () => {
    for (const server of servers) server.close();
    if (browser) await browser.close();
    process.exit(0);
  });
});
