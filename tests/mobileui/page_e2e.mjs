// The page in Debian's Chromium against the real application: the test host
// (page_host.cpp) runs the application on the loopback test network, and
// every bound function the page calls goes to it. Screenshots of the screens
// land in the artefact folder given on the command line.
//
// Usage: node page_e2e.mjs <page host> <artefact folder>

import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const [hostPath, artefacts] = process.argv.slice(2);
mkdirSync(artefacts, { recursive: true });

// The bound functions of the page, in the order the window binds them.
const FUNCTIONS = ['runTask', 'taskResult', 'loadSettings', 'saveSettings', 'toggleVPN', 'vpnStatus',
  'loadHalloween', 'getHalloween', 'getDiagnostics'];

// The test host: one JSON line per message each way.
class Host {
  constructor(path) {
    this.process = spawn(path, [], { stdio: ['pipe', 'pipe', 'inherit'] });
    this.waiting = new Map();
    this.next = 0;
    this.calls = [];
    this.page = new Promise((resolve) => {
      createInterface({ input: this.process.stdout }).on('line', (line) => {
        const message = JSON.parse(line);
        if ('page' in message) return resolve(message.page);
        this.waiting.get(message.id)(message);
        this.waiting.delete(message.id);
      });
    });
  }

  send(message) {
    const id = ++this.next;
    return new Promise((resolve) => {
      this.waiting.set(id, resolve);
      this.process.stdin.write(JSON.stringify({ ...message, id }) + '\n');
    });
  }

  // A bound function as the window runs it: the value, or a rejection with
  // the function's error text.
  async call(name, args) {
    this.calls.push({ name, args });
    const reply = await this.send({ call: name, args });
    if (!reply.ok) throw reply.error;
    return reply.value;
  }

  async requests(path) {
    return (await this.send({ requests: path })).value;
  }

  async fault(order) {
    assert.ok((await this.send({ fault: order })).ok);
  }

  // The page's calls of `name` (for runTask: of that task) so far.
  count(name, task) {
    return this.calls.filter((c) => c.name === name && (task === undefined || c.args[0] === task)).length;
  }

  async close() {
    this.process.stdin.end();
    await new Promise((resolve) => this.process.on('exit', resolve));
  }
}

const host = new Host(hostPath);
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'],
});
const context = await browser.newContext({ viewport: { width: 448, height: 890 } });
const page = await context.newPage();
const problems = [];
page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
page.on('pageerror', (e) => problems.push(String(e)));
const requests = [];
page.on('request', (r) => requests.push(r.url()));
for (const name of FUNCTIONS) {
  await page.exposeFunction(name, (...args) => host.call(name, args));
}
await page.setContent(await host.page);

const tests = [];
const test = (name, body) => tests.push({ name, body });
const shot = (name) => page.screenshot({ path: `${artefacts}/${name}.png` });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const text = (selector) => page.locator(selector).innerText();
// Waits until `check` (run in the page) holds, at most `ms`.
const until = (check, arg, ms = 20000) => page.waitForFunction(check, arg, { timeout: ms, polling: 50 });
const escape = () => page.keyboard.press('Escape');
// Opens a settings screen by the title of its menu row.
const openRow = (title) => page.locator('#content').getByText(title, { exact: true }).first().click();


const row = (title) => page.locator('#content .menu-row').filter({ has: page.getByText(title, { exact: true }) });
const heading = () => text('#settings h1');
const button = (name) => page.getByRole('button', { name, exact: true });
const switchOf = (name) => page.getByRole('switch', { name, exact: true });
const settled = () => until(() => !document.querySelector('#power').disabled);
const home = async () => {
  for (let i = 0; i < 5 && !(await page.locator('#home').isVisible()); i++) await escape();
};
const settings = async () => {
  await home();
  await page.click('#menu');
};
const bubble = (wanted) => until((w) => document.querySelector('#bubble').innerText === w, wanted);

test('a first start without a key offers the key shortcut', async () => {
  await until(() => document.querySelector('#keyShortcut').offsetParent !== null);
  assert.equal(await page.getAttribute('#power', 'aria-label'), 'Подключить VPN');
  assert.equal(await text('#version'), 'v0.1.2 · Windows');
  await shot('home-idle');
});

test('typing a key saves every keystroke and checks it once', async () => {
  await page.click('#keyShortcut');
  assert.equal(await heading(), 'Ключ');
  const saves = host.count('saveSettings');
  await page.locator('#content input').pressSequentially('alpha-key', { delay: 80 });
  await until(() => document.querySelector('#content .status-line').innerText === 'Ключ в порядке');
  await sleep(1000); // no second check comes
  assert.equal(host.count('saveSettings') - saves, 'alpha-key'.length);
  assert.equal(host.count('runTask', 'checkKey'), 1);
  assert.equal((await host.requests('/api/v1/check')).length, 1);
  assert.equal((await host.call('loadSettings', [])).key, 'alpha-key');
  await shot('settings-key');
  await home();
  await until(() => document.querySelector('#keyShortcut').offsetParent === null);
});

test('connect and disconnect with the stage texts and the elapsed time', async () => {
  await page.evaluate(() => {
    window.stages = [];
    new MutationObserver(() => window.stages.push(document.querySelector('#stage').innerText))
        .observe(document.querySelector('#stage'), { childList: true, characterData: true, subtree: true });
  });
  await page.click('#power');
  await until(() => document.querySelector('#power').getAttribute('aria-label') === 'Отключить VPN');
  await until(() => /00:00:0[1-9]/.test(document.querySelector('#speed').innerText), undefined, 5000);
  assert.ok((await page.evaluate(() => window.stages)).includes('Подключение…'));
  assert.match(await text('#speed'), /(Б|КБ|МБ|ГБ)\/с/);
  assert.match(await text('#country'), /Германия|Нидерланды/);
  assert.equal(await page.locator('#version').isVisible(), false);
  await shot('home-connected');
});

test('the country sheet shows each country\'s fastest reachable node', async () => {
  await page.click('#country');
  assert.equal(await text('#sheetTitle'), 'Подключение');
  // The node probe fills the reachability and the delays.
  await until(() => document.querySelector('#sheetContent').innerText.includes('мс'));
  const rows = await page.locator('#sheetContent').innerText();
  assert.equal((rows.match(/Германия/g) ?? []).length, 1, rows);
  assert.equal((rows.match(/Нидерланды/g) ?? []).length, 1, rows);
  assert.ok(rows.includes('Сменить провайдера'));
  await shot('home-country-sheet');
  await escape();
  await until(() => document.querySelector('#shade').hidden);
  // The slot's release takes 1.5 s, so that the page's polls see "stopping".
  await host.fault({ path: '/api/v1/disconnect', delay_ms: 1500, times: 1 });
  await page.click('#power');
  await until(() => document.querySelector('#power').getAttribute('aria-label') === 'Подключить VPN');
  await settled();
  assert.ok((await page.evaluate(() => window.stages)).includes('Отключение…'));
});

test('Google services without a key connection give the E-12 line', async () => {
  await settings();
  await row('Ключ').click();
  await switchOf('Использовать бесплатное подключение').click();
  await escape();
  await row('Дополнительные').click();
  await row('Соединение').click();
  await switchOf('Сервисы гугл').click();
  await home();
  const attempts = (await host.requests('/api/v1/pick')).length;
  await page.click('#power');
  await until(() => document.querySelector('#stage').innerText.startsWith('E-12'));
  assert.equal(await text('#stage'), 'E-12 · Сервисы гугл доступны при подключении по ключу');
  assert.ok((await page.getAttribute('#stage', 'class')).includes('error'));
  assert.equal((await host.requests('/api/v1/pick')).length, attempts);
  await settled();
  await settings();
  await row('Дополнительные').click();
  await row('Соединение').click();
  await switchOf('Сервисы гугл').click();
  await settings();
  await row('Ключ').click();
  await switchOf('Использовать бесплатное подключение').click();
  const prefs = await host.call('loadSettings', []);
  assert.equal(prefs.google, false);
  assert.equal(prefs.free, false);
});

test('adding an application and a domain, with the hints for bad input', async () => {
  // On the open list screen: a bad entry gives the hint and changes nothing,
  // a good one is stored as `stored`.
  const add = async (member, bad, hint, typed, stored) => {
    const input = page.locator('#content input');
    await input.fill(bad);
    await button('Добавить').click();
    await bubble(hint);
    await input.fill(typed);
    await button('Добавить').click();
    await until((s) => document.querySelector('#content').innerText.includes(s), stored);
    assert.deepEqual((await host.call('loadSettings', []))[member], [stored]);
  };
  await settings();
  await shot('settings-root');
  await row('Приложения и сайты').click();
  await row('Все приложения').click();
  assert.equal(await heading(), 'Приложения');
  await add('apps', 'bad name', 'Укажите имя файла, например browser.exe', '  Firefox-ESR  ', 'Firefox-ESR');
  await shot('settings-apps');
  await page.click('#back');
  assert.equal(await heading(), 'Приложения и сайты');
  await row('Сайты').click();
  await add('sites', 'https://example.com/path', 'Укажите домен без https:// и пути', ' Example.COM ', 'example.com');
});

test('the rules screen shows the planned rules while disconnected', async () => {
  await settings();
  await row('Правила').click();
  await until(() => document.querySelector('#content').innerText.includes('PROCESS-NAME,Firefox-ESR,DIRECT'));
  const shown = await text('#content');
  assert.ok(shown.includes('Ядро не подключено. Ниже — правила, которые применятся при следующем подключении:'));
  assert.ok(shown.includes('MATCH,PROXY'));
  await button('Редактировать').click();
  assert.equal(await heading(), 'Приложения и сайты');
});

test('Escape and Back lead to the parent screens', async () => {
  await row('Все кроме (1)').click();
  assert.equal(await heading(), 'Приложения');
  await page.click('#back');
  assert.equal(await heading(), 'Приложения и сайты');
  await escape();
  assert.equal(await heading(), 'Настройки');
  await escape();
  assert.equal(await page.locator('#home').isVisible(), true);
  assert.equal(await page.locator('#settings').isVisible(), false);
});

test('the connections list does not pile up reloads while the core is busy', async () => {
  // The start's connectivity check stalls for 7 s, and with it the engine:
  // the list's first load waits that long, and the reloads every 3 s must not
  // queue behind it.
  await host.fault({ path: '/generate_204', delay_ms: 7000, times: 1 });
  await home();
  await page.click('#power');
  await settings();
  const before = host.count('runTask', 'conns');
  await row('Соединения').click();
  await sleep(6500);
  assert.equal(host.count('runTask', 'conns') - before, 1);
  await until(() => document.querySelector('#content').innerText.startsWith('Активно:'));
  await home();
  await until(() => document.querySelector('#power').getAttribute('aria-label') === 'Отключить VPN');
  await page.click('#power');
  await until(() => document.querySelector('#power').getAttribute('aria-label') === 'Подключить VPN');
  await settled();
});

test('the seasonal theme shows the creature on the connected home screen', async () => {
  await settings();
  await row('Дополнительные').click();
  await row('Визуальные настройки').click();
  await switchOf('Хэллоуинское оформление').click();
  for (let i = 0; i < 200 && host.count('getHalloween') === 0; i++) await sleep(100);
  assert.equal(host.count('getHalloween'), 1);
  assert.equal((await host.requests('/assets/halloween/v7.zip')).length, 1);
  assert.equal((await host.call('getHalloween', [])).pages.length, 12);
  await home();
  await page.click('#power');
  await until(() => document.querySelector('#power').getAttribute('aria-label') === 'Отключить VPN');
  await sleep(2000); // the creature crawls from 0.35 s after the connection for 4 s
  await shot('home-seasonal-connected');
  await page.click('#power');
  await until(() => document.querySelector('#power').getAttribute('aria-label') === 'Подключить VPN');
  await settled();
});

test('the page makes no network request of its own', async () => {
  const before = problems.length;
  const refused = await page.evaluate(async () => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective));
    const outcome = await fetch('http://127.0.0.1:9/').then(() => 'answered', () => 'refused');
    await new Promise((resolve) => setTimeout(resolve, 100));
    return { outcome, violations };
  });
  assert.equal(refused.outcome, 'refused');
  assert.ok(refused.violations.includes('connect-src'), JSON.stringify(refused.violations));
  assert.deepEqual(requests.filter((url) => !url.startsWith('data:') && url !== 'about:blank'), []);
  // The browser reports the refusal it was asked to make; nothing else.
  const reported = problems.splice(before);
  assert.ok(reported.every((m) => m.includes('Content Security Policy')), reported.join('\n'));
});

let failed = 0;
for (const t of tests) {
  try {
    await t.body();
    console.log(`ok   ${t.name}`);
  } catch (error) {
    failed++;
    console.log(`FAIL ${t.name}\n${error.stack ?? error}`);
    await shot(`failed-${t.name.replace(/\W+/g, '-')}`).catch(() => {});
  }
}
if (problems.length) {
  failed++;
  console.log(`FAIL the page reported errors:\n${problems.join('\n')}`);
}
await browser.close();
await host.close();
console.log(`${tests.length - failed} of ${tests.length} passed; screenshots in ${artefacts}`);
process.exit(failed ? 1 : 0);
