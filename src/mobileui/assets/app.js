// Pellora page script: the home screen with the power button, the tree of
// settings screens, the country sheet and the floating note. It keeps a copy
// of the preferences, polls the program's status, and reaches the program
// only through the promise-returning functions the program puts on `window`.
// Wrapped in a function so that its names never clash with field.js, which
// shares this script element.
(() => {
  "use strict";

  const APP_VERSION = "v0.1.3";
  const KEY_PREFIX = "pel_";
  const TASK_POLL_MS = 120;
  const STATUS_POLL_MS = 700;
  const CONNS_RELOAD_MS = 3000;
  const FIRST_UPDATE_NOTICE_MS = 1800;
  const UPDATE_NOTICE_PAUSE_MS = 21600000;
  const KEY_CHECK_DELAY_MS = 700;
  const BUBBLE_MS = 5500;
  const MISSING_PING = 9999;
  const DOMAIN = /^(?:[a-z0-9-]+\.)+[a-z0-9-]{2,}$/;
  const APP_NAME = /^[^\s,\\/]+$/;
  const APP_NAME_MAX_BYTES = 100;
  const SVG_NS = "http://www.w3.org/2000/svg";
  // The stage line while an action runs; when idle it shows the program's
  // status line instead.
  const STAGE_TEXTS = { connecting: "Подключение…", stopping: "Отключение…" };

  // Every screen: where Back and Escape lead, its title, how it is drawn and
  // what it loads when opened.
  const SCREENS = {
    settings: { parent: "home", title: "Настройки", draw: drawSettings },
    key: { parent: "settings", title: "Ключ", draw: drawKey, load: checkKey },
    servers: { parent: "settings", title: "Серверы", draw: drawServers, load: loadServerRight },
    countries: { parent: "servers", title: "Страны", draw: drawCountries, load: loadCountries },
    proxies: { parent: "settings", title: "Прокси", draw: drawProxies, load: loadProxies },
    conns: { parent: "settings", title: "Соединения", draw: drawConns, load: loadConns },
    rules: { parent: "settings", title: "Правила", draw: drawRules, load: loadRules },
    profiles: { parent: "settings", title: "Профили", draw: drawProfiles, load: loadProfiles },
    routing: { parent: "settings", title: "Приложения и сайты", draw: drawRouting },
    apps: { parent: "routing", title: "Приложения", draw: drawApps, load: loadRunning },
    sites: { parent: "routing", title: "Сайты", draw: drawSites },
    additional: { parent: "settings", title: "Дополнительные", draw: drawAdditional },
    connection: { parent: "additional", title: "Соединение", draw: drawConnection },
    visual: { parent: "additional", title: "Визуальные настройки", draw: drawVisual },
    updates: { parent: "additional", title: "Обновления", draw: drawUpdates, load: loadUpdates },
    diagnostics: { parent: "additional", title: "Диагностика", draw: drawDiagnostics, load: loadJournal },
  };

  // The two list screens share one form; these are their differences.
  const LISTS = {
    apps: {
      items: "apps",
      mode: "appsMode",
      modes: [
        ["Все кроме выбранных", "black"],
        ["Только выбранные", "white"],
      ],
      label: "Имя приложения",
      placeholder: "browser.exe",
      normalize: (text) => text,
      valid: (name) => APP_NAME.test(name) && new TextEncoder().encode(name).length <= APP_NAME_MAX_BYTES,
      hint: "Укажите имя файла, например browser.exe",
    },
    sites: {
      items: "sites",
      mode: "siteMode",
      modes: [
        ["Выключено", "off"],
        ["Напрямую", "direct"],
        ["Через VPN", "proxy"],
      ],
      label: "Домен",
      placeholder: "example.com",
      normalize: (text) => text.toLowerCase(),
      valid: (domain) => DOMAIN.test(domain),
      hint: "Укажите домен без https:// и пути",
    },
  };

  const state = {
    prefs: {}, // the preferences copy, saved whole after every change
    page: "home",
    visit: 0, // grows with every navigation; stale answers compare against it
    status: { state: "idle" }, // the last status snapshot
    vip: false, // the key may use the private server
    polling: false,
    packGiven: false, // the decoration pack went to the dot field
    updateReachedAt: 0, // when an update check last reached the server
    updateRunning: false,
    connsLoading: false,
  };
  // What the open screen has loaded and the elements its loaders fill;
  // replaced at every navigation.
  let view = {};
  let bubbleTimer = 0;
  let keyTimer = 0;
  let sheetNodes = "";

  const $ = (id) => document.getElementById(id);
  const field = new PelloraField($("field"));
  const ignore = () => {};

  // ---- Small helpers ----

  function h(tag, props, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(props || {})) {
      if (value === false || value == null) continue;
      if (name === "class") node.className = value;
      else if (name.startsWith("on")) node.addEventListener(name.slice(2), value);
      else node.setAttribute(name, value === true ? "" : value);
    }
    node.append(...children.flat().filter((child) => child != null));
    return node;
  }

  function icon(name) {
    const svg = document.createElementNS(SVG_NS, "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("width", "24");
    svg.setAttribute("height", "24");
    svg.setAttribute("aria-hidden", "true");
    const path = document.createElementNS(SVG_NS, "path");
    path.setAttribute("fill", "currentColor");
    path.setAttribute("d", Object.hasOwn(ICONS, name) ? ICONS[name] : ICONS.Link);
    svg.append(path);
    return svg;
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  const joinNonEmpty = (...parts) => parts.filter(Boolean).join(" ");
  const isConnected = () => state.status.state === "connected";

  // A member of a record from the service, under its lower-case or
  // capitalised name.
  function member(record, name) {
    if (!record) return undefined;
    const lower = record[name[0].toLowerCase() + name.slice(1)];
    return lower ?? record[name[0].toUpperCase() + name.slice(1)];
  }

  // Wraps an answer handler so that it does nothing once the user has left
  // the screen that asked.
  function onScreen(handler) {
    const visit = state.visit;
    return (value) => {
      if (visit === state.visit) handler(value);
    };
  }

  // Replaces a container's children and keeps the keyboard focus on the
  // control at the same position, so that redraws do not lose it.
  function replaceKeepingFocus(container, ...nodes) {
    const controls = () => [...container.querySelectorAll("button, input")];
    const focused = controls().indexOf(document.activeElement);
    container.replaceChildren(...nodes.flat());
    const target = controls()[focused];
    if (target) target.focus({ preventScroll: true });
  }

  // ---- Formats ----

  function flag(code) {
    if (!/^[A-Z]{2}$/.test(code)) return "";
    return String.fromCodePoint(code.charCodeAt(0) + 127397, code.charCodeAt(1) + 127397);
  }

  const regionNames = Intl.DisplayNames ? new Intl.DisplayNames(["ru"], { type: "region" }) : null;

  function countryName(code) {
    if (code === "AmneziaWG") return "free";
    try {
      return (regionNames && regionNames.of(code)) || code;
    } catch {
      return code; // not a region code
    }
  }

  function formatSpeed(bytesPerSecond) {
    const units = ["Б/с", "КБ/с", "МБ/с", "ГБ/с"];
    let value = Number(bytesPerSecond) || 0;
    let unit = 0;
    while (value >= 1000 && unit < units.length - 1) {
      value /= 1000;
      unit += 1;
    }
    const digits = unit > 0 && value < 10 ? value.toFixed(1) : String(Math.round(value));
    return digits + " " + units[unit];
  }

  function formatElapsed(seconds) {
    const total = Math.max(0, Math.floor(Number(seconds) || 0));
    const parts = [Math.floor(total / 3600), Math.floor(total / 60) % 60, total % 60];
    return parts.map((part) => String(part).padStart(2, "0")).join(":");
  }

  const preferredNames = () => state.prefs.countries.map(countryName).join(", ");

  // ---- The program ----

  // Runs a task: submits it, then asks for its result every 120 ms until it
  // is done. Resolves with its value, rejects with its error.
  function task(name, argument = null) {
    return window.runTask(name, JSON.stringify(argument)).then(
      (number) =>
        new Promise((resolve, reject) => {
          const ask = () =>
            window.taskResult(number).then((reply) => {
              if (!reply || !reply.done) setTimeout(ask, TASK_POLL_MS);
              else if (reply.error) reject(reply.error);
              else resolve(reply.value);
            }, reject);
          setTimeout(ask, TASK_POLL_MS);
        }),
    );
  }

  // Applies a change to the preferences copy, saves it and redraws the open
  // screen.
  function change(apply) {
    apply(state.prefs);
    save();
    redraw();
  }

  function save() {
    return window
      .saveSettings(state.prefs)
      .catch(() => showBubble("Не удалось сохранить настройки"))
      .then(drawHome);
  }

  // Fills what an older or fresh preferences record may lack; stored with
  // the next save.
  function fillGaps(prefs) {
    for (const list of ["apps", "sites", "countries"]) {
      if (!Array.isArray(prefs[list])) prefs[list] = [];
    }
    prefs.tunMode ||= "rules";
    prefs.target ||= "auto";
    prefs.privateProtocol ||= "mieru";
    return prefs;
  }

  async function poll() {
    if (state.polling) return;
    state.polling = true;
    try {
      state.status = await window.vpnStatus();
      drawHome();
      if (view.onStatus) view.onStatus();
      await handOverPack();
    } catch {
      // A failed poll keeps the last snapshot; a failed pack fetch is tried
      // again at a later poll.
    } finally {
      state.polling = false;
    }
  }

  async function handOverPack() {
    if (state.packGiven || !state.prefs.halloween || !state.status.assetsReady) return;
    const pack = await window.getHalloween();
    if (!pack) return;
    field.setPack(pack);
    state.packGiven = true;
  }

  async function updateNotice() {
    if (state.updateRunning || Date.now() - state.updateReachedAt < UPDATE_NOTICE_PAUSE_MS) return;
    state.updateRunning = true;
    try {
      const update = await task("update");
      if (update.serverReached) state.updateReachedAt = Date.now();
      const notice = $("updateNotice");
      if (update.available) notice.textContent = "Доступно обновление " + update.latest;
      notice.hidden = !update.available;
    } catch {
      // the notice simply stays as it is
    } finally {
      state.updateRunning = false;
    }
  }

  // ---- Floating note ----

  // Shows a note under `anchor` (or near the bottom without one) for 5.5 s.
  function showBubble(text, anchor) {
    const bubble = $("bubble");
    bubble.textContent = text;
    bubble.hidden = false;
    if (anchor) {
      const page = $("app").getBoundingClientRect();
      const button = anchor.getBoundingClientRect();
      bubble.style.top = Math.min(button.bottom - page.top + 12, page.height - 130) + "px";
      bubble.style.bottom = "";
      // The pointer sits under the middle of the button.
      bubble.style.setProperty(
        "--pointer-right",
        Math.max(16, page.right - 16 - (button.left + button.right) / 2 - 6) + "px",
      );
    } else {
      bubble.style.top = "";
      bubble.style.bottom = "70px";
      bubble.style.removeProperty("--pointer-right");
    }
    clearTimeout(bubbleTimer);
    bubbleTimer = setTimeout(hideBubble, BUBBLE_MS);
  }

  function hideBubble() {
    clearTimeout(bubbleTimer);
    $("bubble").hidden = true;
  }

  // ---- Home screen ----

  function drawHome() {
    const status = state.status;
    const connected = isConnected();
    $("keyShortcut").hidden = Boolean(state.prefs.key);
    $("version").hidden = status.state !== "idle";
    const power = $("power");
    power.setAttribute("aria-label", connected ? "Отключить VPN" : "Подключить VPN");
    power.disabled = Boolean(status.busy);
    drawCountryButton(status, connected);
    drawStage(status);
    drawSpeed(status, connected && state.prefs.showStats);
    drawField(status, connected);
    if (!$("shade").hidden) refreshCountrySheet();
  }

  function drawCountryButton(status, connected) {
    const button = $("country");
    button.classList.toggle("shown", connected);
    button.disabled = Boolean(status.free);
    setText(button, status.free ? "● free" : joinNonEmpty(flag(status.country), countryName(status.country)));
  }

  function drawStage(status) {
    const stage = $("stage");
    const idle = status.state === "idle";
    setText(stage, idle ? status.message || "" : STAGE_TEXTS[status.state] || "");
    stage.classList.toggle("error", idle && Boolean(status.message));
  }

  function drawSpeed(status, shown) {
    const speed = $("speed");
    if (shown) speed.replaceChildren(formatSpeed(status.speed), h("small", null, formatElapsed(status.elapsed)));
    else speed.replaceChildren();
  }

  function drawField(status, connected) {
    const halloween = Boolean(state.prefs.halloween);
    if (Boolean(field.halloween) !== halloween) {
      field.halloween = halloween;
      if (connected) {
        field.phase = "hold";
        field.connectedTime = 0;
      }
    }
    field.setState(status.state);
  }

  function togglePower() {
    window
      .toggleVPN()
      .catch(() => showBubble("Для режима TUN нужны права администратора"))
      .then(poll);
  }

  // ---- Country sheet ----

  // The fastest reachable node of each country, countries in the order in
  // which they first appear.
  function bestNodes(nodes) {
    const ping = (node) => (node.ping > 0 ? node.ping : MISSING_PING);
    const best = new Map();
    for (const node of nodes || []) {
      if (!node.ok) continue;
      const known = best.get(node.country);
      if (!known || ping(node) < ping(known)) best.set(node.country, node);
    }
    return [...best.values()];
  }

  function openCountrySheet() {
    if (state.prefs.free) return;
    hideBubble();
    $("sheetTitle").textContent = "Подключение";
    fillCountrySheet(bestNodes(state.status.nodes));
    $("shade").hidden = false;
    $("sheetContent").querySelector("button").focus();
  }

  // Keeps an open sheet in step with the node probe's results.
  function refreshCountrySheet() {
    const nodes = bestNodes(state.status.nodes);
    if (JSON.stringify(nodes) !== sheetNodes) fillCountrySheet(nodes);
  }

  function fillCountrySheet(nodes) {
    sheetNodes = JSON.stringify(nodes);
    replaceKeepingFocus(
      $("sheetContent"),
      section("Страна"),
      nodes.length ? nodes.map(countryRow) : note("Проверяю доступность стран с этого устройства…"),
      h("div", { class: "divider" }),
      h("button", { class: "sheet-row", type: "button", onclick: changeProvider }, "Сменить провайдера"),
    );
  }

  function countryRow(node) {
    return h(
      "button",
      { class: "sheet-row", type: "button", onclick: () => chooseCountry(node) },
      h("span", { class: "flag" }, flag(node.country)),
      h("span", { class: "label" }, countryName(node.country)),
      node.ping > 0 ? h("span", { class: "value" }, node.ping + " мс") : null,
    );
  }

  function closeSheet() {
    const shade = $("shade");
    if (shade.hidden) return;
    const hadFocus = shade.contains(document.activeElement);
    shade.hidden = true;
    if (hadFocus) $("country").focus({ preventScroll: true });
  }

  function chooseCountry(node) {
    closeSheet();
    task("chooseCountry", String(node.id)).then(poll, () => showBubble("Страна сейчас недоступна. Повторите выбор."));
  }

  function changeProvider() {
    closeSheet();
    go("home");
    task("provider").catch(() => showBubble("Не удалось сменить провайдера"));
  }

  // ---- Navigation ----

  function go(page) {
    state.page = page;
    state.visit += 1;
    view = {};
    const home = page === "home";
    $("home").hidden = !home;
    $("settings").hidden = home;
    field.visible = home;
    hideBubble();
    closeSheet();
    if (!home) showScreen();
    drawHome();
    $(home ? "menu" : "back").focus({ preventScroll: true });
    if (!home && SCREENS[page].load) SCREENS[page].load();
  }

  function showScreen() {
    const heading = document.querySelector("#settings h1");
    heading.textContent = SCREENS[state.page].title;
    heading.classList.toggle("root", state.page === "settings");
    redraw();
    $("settings").scrollTop = 0;
  }

  // Draws the open screen again from the preferences and what it loaded.
  function redraw() {
    const content = document.createDocumentFragment();
    SCREENS[state.page].draw(content);
    replaceKeepingFocus($("content"), content);
  }

  function goBack() {
    go(SCREENS[state.page].parent);
  }

  function onKeyDown(event) {
    if (event.key !== "Escape") return;
    if (!$("shade").hidden) closeSheet();
    else if (!$("bubble").hidden) hideBubble();
    else if (state.page !== "home") goBack();
    else return;
    event.preventDefault();
  }

  // ---- Building blocks ----

  const card = (...children) => h("div", { class: "card" }, ...children);
  const section = (text, ...extra) => h("div", { class: "section" }, text, ...extra);
  const note = (text) => h("p", { class: "note" }, text);
  const statusLine = (text) => h("div", { class: "status-line", role: "status" }, text);
  const valueRow = (label, value) =>
    h("div", { class: "row" }, h("span", { class: "label" }, label), h("span", { class: "value" }, value));

  function menuRow(iconName, title, subtitle, target) {
    return h(
      "button",
      { class: "menu-row", type: "button", onclick: () => go(target) },
      icon(iconName),
      h(
        "span",
        { class: "texts" },
        h("span", { class: "title" }, title),
        subtitle ? h("span", { class: "subtitle" }, subtitle) : null,
      ),
      icon("ChevronRight"),
    );
  }

  function infoButton(label, explanation) {
    const button = h(
      "button",
      {
        class: "icon-button info",
        type: "button",
        "aria-label": label,
        onclick: () => showBubble(explanation, button),
      },
      icon("Info"),
    );
    return button;
  }

  function pill(text, onclick, kind) {
    return h("button", { class: kind ? "pill " + kind : "pill", type: "button", onclick }, text);
  }

  function switchRow(label, name, explanation) {
    const flip = () => change((prefs) => (prefs[name] = !prefs[name]));
    return h(
      "div",
      { class: "row" },
      h("span", { class: "label", onclick: flip }, label),
      infoButton(label, explanation),
      h("button", {
        class: "switch",
        type: "button",
        role: "switch",
        "aria-checked": String(Boolean(state.prefs[name])),
        "aria-label": label,
        onclick: flip,
      }),
    );
  }

  function radio(label, checked, onclick, trailing) {
    return h(
      "button",
      { class: "radio", type: "button", role: "radio", "aria-checked": String(checked), onclick },
      h("span", { class: "ring" }),
      h("span", { class: "label" }, label),
      trailing ? h("span", { class: "value" }, trailing) : null,
    );
  }

  // A radio row bound to a preferences field; true and false stay booleans.
  function prefRadio(label, name, value) {
    return radio(label, String(state.prefs[name]) === String(value), () => change((prefs) => (prefs[name] = value)));
  }

  function listItem(text, sub, action) {
    return h(
      "div",
      { class: "item" },
      h("div", { class: "texts" }, text, sub ? h("div", { class: "sub" }, sub) : null),
      action,
    );
  }

  function closeButton(label, onclick) {
    return h("button", { class: "icon-button", type: "button", "aria-label": label, onclick }, icon("Close"));
  }

  // Runs a task that answers with a list and shows it in `box`, one element
  // per entry, or the empty or failure note.
  function loadList(name, box, render, empty, failure) {
    task(name).then(
      onScreen((items) => replaceKeepingFocus(box, items && items.length ? items.map(render) : note(empty))),
      onScreen(() => replaceKeepingFocus(box, note(failure))),
    );
  }

  // ---- Settings and additional ----

  function drawSettings(box) {
    const prefs = state.prefs;
    const connected = isConnected();
    const whenConnected = (text) => (connected ? text : "только при подключении");
    const rules = prefs.apps.length + prefs.sites.length;
    box.append(
      section("Основные"),
      menuRow("Lock", "Ключ", prefs.keyName || (prefs.key ? "ключ" : "не введён"), "key"),
      menuRow(
        "Globe",
        "Серверы",
        prefs.target === "veesp-riga" ? "Личный сервер · Рига" : preferredNames() || "авто",
        "servers",
      ),
      menuRow("Apps", "Приложения и сайты", rules ? rules + " прав." : "весь трафик", "routing"),
      section("Ядро"),
      menuRow("Connection", "Прокси", whenConnected("выбор узла"), "proxies"),
      menuRow("Chart", "Соединения", whenConnected("активные подключения"), "conns"),
      menuRow("Bolt", "Правила", connected ? "активный список" : "план без подключения", "rules"),
      menuRow("Link", "Профили", "история подключений", "profiles"),
      section("Дополнительно"),
      menuRow("Link", "Дополнительные", "", "additional"),
      h("div", { class: "footer" }, APP_VERSION),
    );
  }

  function drawAdditional(box) {
    const prefs = state.prefs;
    const tunMode = prefs.tunMode === "global" ? "глобальный" : "по правилам";
    box.append(
      menuRow("Connection", "Соединение", prefs.tun ? "TUN · " + tunMode : "через прокси", "connection"),
      menuRow("Visual", "Визуальные настройки", "", "visual"),
      menuRow("Download", "Обновления", APP_VERSION, "updates"),
      menuRow("Diagnostics", "Диагностика", "", "diagnostics"),
    );
  }

  // ---- Key ----

  function drawKey(box) {
    view.keyInput = h("input", {
      type: "text",
      autocomplete: "off",
      autocapitalize: "off",
      spellcheck: "false",
      placeholder: KEY_PREFIX + "…",
      oninput: onKeyTyped,
    });
    view.keyInput.value = state.prefs.key;
    view.keyStatus = statusLine();
    box.append(
      card(h("label", { class: "field" }, h("span", { class: "field-label" }, "Ключ Pellora"), view.keyInput)),
      h("div", { class: "pills" }, pill("Вставить", pasteKey), pill("Сохранить", saveKey, "light")),
      card(
        switchRow(
          "Использовать бесплатное подключение",
          "free",
          "Бесплатное подключение к доступному серверу общего пула. Личная Рига исключена.",
        ),
      ),
      view.keyStatus,
    );
    showKeyVerdict(view.keyVerdict);
  }

  function showKeyVerdict(verdict = { text: "" }) {
    view.keyVerdict = verdict;
    view.keyStatus.className = "status-line" + (verdict.kind ? " " + verdict.kind : "");
    const rebind = verdict.rebind ? [h("br"), pill("Перепривязать", rebindKey)] : [];
    view.keyStatus.replaceChildren(verdict.text, ...rebind);
  }

  function setKey(text) {
    clearTimeout(keyTimer);
    state.prefs.key = text.trim();
    return save();
  }

  function onKeyTyped(event) {
    setKey(event.target.value);
    keyTimer = setTimeout(checkKey, KEY_CHECK_DELAY_MS);
  }

  function saveKey() {
    setKey(view.keyInput.value).then(checkKey);
  }

  async function pasteKey() {
    const stillOpen = onScreen((text) => {
      view.keyInput.value = text;
      setKey(text).then(checkKey);
    });
    let text;
    try {
      text = (await navigator.clipboard.readText()).trim();
    } catch {
      showBubble("Нажмите Ctrl+V в поле ключа");
      return;
    }
    if (text) stillOpen(text);
  }

  // Checks the stored key while the key screen is open; an answer for
  // another key or another visit of the screen is dropped.
  function checkKey() {
    if (state.page !== "key") return;
    const key = state.prefs.key;
    if (!key) {
      showKeyVerdict();
      return;
    }
    showKeyVerdict({ text: "Проверяю ключ…" });
    const sameKey = (handler) => onScreen((value) => key === state.prefs.key && handler(value));
    task("checkKey", key).then(
      sameKey((reply) => {
        state.prefs.keyName = member(reply, "Name") || "";
        showKeyVerdict(keyVerdict(reply));
      }),
      sameKey(() => showKeyVerdict({ text: "Сервер недоступен" })),
    );
  }

  function keyVerdict(reply) {
    if (member(reply, "bound_other")) {
      return { text: "Ключ привязан к другому устройству — перепривяжите", kind: "error", rebind: true };
    }
    if (member(reply, "Exists") && !member(reply, "Disabled")) return { text: "Ключ в порядке", kind: "success" };
    return { text: "Ключ не принят — проверьте ввод", kind: "error" };
  }

  function rebindKey() {
    task("rebind").then(checkKey, ignore);
  }

  // ---- Servers and countries ----

  function drawServers(box) {
    const prefs = state.prefs;
    if (!prefs.key || prefs.free) {
      box.append(
        card(
          h(
            "div",
            { class: "row" },
            h("span", { class: "label" }, "Авто"),
            infoButton(
              "Автоматический выбор",
              "Бесплатное подключение работает без ключа. Сервер выбирается автоматически.",
            ),
          ),
        ),
      );
      return;
    }
    box.append(
      card(
        prefRadio("Автоматический выбор", "target", "auto"),
        state.vip ? prefRadio("Личный сервер · Рига", "target", "veesp-riga") : null,
      ),
      note(state.vip ? "Выбор применяется при следующем подключении" : ""),
    );
    if (prefs.target === "auto") {
      box.append(
        card(
          menuRow("Globe", preferredNames() || "Авто", "", "countries"),
          switchRow(
            "Только выбранные страны",
            "strict",
            "При включении подключение возможно только к выбранным странам.",
          ),
        ),
      );
    } else if (prefs.target === "veesp-riga" && state.vip) {
      box.append(
        card(
          note("Протокол личного сервера"),
          prefRadio("Mieru", "privateProtocol", "mieru"),
          prefRadio("AmneziaWG", "privateProtocol", "amneziawg"),
          note("Применяется при следующем подключении"),
        ),
      );
    }
  }

  // Asks whether the key may use the private server. Without a key there is
  // nothing to ask.
  function loadServerRight() {
    if (!state.prefs.key) {
      state.vip = false;
      return;
    }
    const redrawIfOpen = onScreen(redraw);
    task("checkKey", state.prefs.key)
      .then(
        (reply) => Boolean(member(reply, "vip")),
        () => false,
      )
      .then((vip) => {
        state.vip = vip;
        redrawIfOpen();
      });
  }

  function drawCountries(box) {
    const chosen = state.prefs.countries;
    const auto = radio("Авто", chosen.length === 0, () => change((prefs) => (prefs.countries = [])));
    box.append(
      card(auto, countryOptions()),
      h(
        "div",
        { class: "pills" },
        pill("Готово", () => go("servers"), "light"),
      ),
    );
  }

  function countryOptions() {
    const list = view.countries;
    if (list === undefined) return note("Загружаю страны…");
    if (list === null) return note("Не удалось загрузить страны");
    return list.length ? list.map(countryOption) : note("Нет доступных стран");
  }

  function countryOption(country) {
    const code = country.Code;
    const label = joinNonEmpty(country.Flag || flag(code), country.Name || countryName(code));
    return radio(label, state.prefs.countries.includes(code), () =>
      change((prefs) => {
        const chosen = prefs.countries;
        prefs.countries = chosen.includes(code) ? chosen.filter((c) => c !== code) : [...chosen, code];
      }),
    );
  }

  function loadCountries() {
    task("countries")
      .then(
        (list) => (list || []).filter((country) => country.Code !== "AUTO"),
        () => null,
      )
      .then(
        onScreen((list) => {
          view.countries = list;
          redraw();
        }),
      );
  }

  // ---- Connection and visual ----

  function cardHead(text, info) {
    return h("div", { class: "card-head" }, text, info);
  }

  function drawConnection(box) {
    box.append(
      card(
        cardHead(
          "Режим работы",
          infoButton(
            "Режим подключения",
            "Proxy использует системный прокси Windows. TUN направляет трафик через VPN и требует права администратора. Настройки применяются при следующем подключении.",
          ),
        ),
        prefRadio("Proxy", "tun", false),
        prefRadio("TUN", "tun", true),
      ),
    );
    if (state.prefs.tun) {
      box.append(
        card(
          cardHead(
            "Режим TUN",
            infoButton(
              "Режим TUN",
              "Глобальный — абсолютно весь трафик через узел. По правилам — приложения и сайты из списков раздела «Приложения и сайты».",
            ),
          ),
          prefRadio("Глобальный", "tunMode", "global"),
          prefRadio("По правилам", "tunMode", "rules"),
        ),
      );
    }
    box.append(
      card(
        switchRow(
          "Убирать рекламу",
          "ads",
          "Блокирует рекламные домены. Не вся встроенная реклама может быть удалена.",
        ),
        switchRow("Сервисы гугл", "google", "Используются сервера с доступом к нейросети gemini от google."),
      ),
    );
  }

  function drawVisual(box) {
    const packLine = statusLine();
    view.onStatus = () => setText(packLine, decorationText());
    view.onStatus();
    box.append(
      card(
        switchRow(
          "Скорость и пинг",
          "showStats",
          "Показывать скорость и задержку на главном экране после подключения.",
        ),
      ),
      card(
        switchRow(
          "Хэллоуинское оформление",
          "halloween",
          "Тематическое оформление. Не включать людям с хилоподофобией.",
        ),
        packLine,
      ),
    );
  }

  function decorationText() {
    const status = state.status;
    if (!state.prefs.halloween || status.assetsReady) return "";
    if (status.assetsLoading) return "Загружаю оформление…";
    return status.assetsError ? "Не удалось загрузить оформление. Выключите и включите его для повтора." : "";
  }

  // ---- Applications and sites ----

  function drawRouting(box) {
    const prefs = state.prefs;
    const appsTitle = prefs.apps.length
      ? (prefs.appsMode === "black" ? "Все кроме (" : "Только выбранные (") + prefs.apps.length + ")"
      : "Все приложения";
    const siteMode = prefs.siteMode === "direct" ? "напрямую" : "через VPN";
    const sitesSubtitle = prefs.siteMode === "off" ? "выключено" : siteMode + ": " + prefs.sites.length;
    box.append(
      section(
        "Приложения",
        infoButton(
          "Режим приложений",
          "Чёрный список: выбранные приложения идут напрямую. Белый список: только выбранные идут через VPN. Пустой список — весь трафик через VPN. В Windows указываются имена .exe.",
        ),
      ),
      menuRow("Apps", appsTitle, "", "apps"),
      section("Туннелирование по сайтам"),
      card(menuRow("Globe", "Сайты", sitesSubtitle, "sites")),
      h(
        "div",
        { class: "pills" },
        h(
          "span",
          { class: "pill-with-info" },
          pill("Российские сервисы", addRecommended),
          infoButton(
            "Российские сервисы",
            "Добавляет рекомендованные российские домены в список прямого подключения. Правила приложений Windows сохраняются отдельно.",
          ),
        ),
        pill("Сброс", resetRouting, "danger"),
      ),
    );
  }

  function addRecommended() {
    task("recommended").then(
      onScreen((domains) =>
        change((prefs) => {
          for (const domain of domains || []) if (!prefs.sites.includes(domain)) prefs.sites.push(domain);
          prefs.siteMode = "direct";
        }),
      ),
      ignore,
    );
  }

  function resetRouting() {
    change((prefs) => Object.assign(prefs, { apps: [], sites: [], appsMode: "black", siteMode: "off" }));
  }

  function drawListScreen(box, list) {
    const entries = state.prefs[list.items];
    const input = h("input", { type: "text", autocomplete: "off", spellcheck: "false", placeholder: list.placeholder });
    const add = () => addEntry(list, input.value);
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") add();
    });
    const remove = (entry) => () =>
      change((prefs) => (prefs[list.items] = prefs[list.items].filter((e) => e !== entry)));
    box.append(
      card(list.modes.map(([label, value]) => prefRadio(label, list.mode, value))),
      h(
        "div",
        { class: "add" },
        h("label", null, h("span", { class: "field-label" }, list.label), input),
        pill("Добавить", add),
      ),
      ...(entries.length
        ? entries.map((entry) => listItem(entry, null, closeButton("Удалить " + entry, remove(entry))))
        : [note("Список пуст")]),
    );
  }

  function addEntry(list, text) {
    const value = list.normalize(text.trim());
    if (!value) return;
    if (list.valid(value)) addToList(list.items, value);
    else showBubble(list.hint);
  }

  function addToList(name, value) {
    change((prefs) => {
      if (!prefs[name].includes(value)) prefs[name].push(value);
    });
  }

  function drawSites(box) {
    drawListScreen(box, LISTS.sites);
  }

  function drawApps(box) {
    drawListScreen(box, LISTS.apps);
    view.runningBox = h("div");
    box.append(
      h("div", { class: "section spaced" }, "Запущенные сейчас"),
      note(
        "Нажмите «В список», чтобы добавить без ввода. В чёрном списке приложение пойдёт напрямую, в белом — через VPN.",
      ),
      view.runningBox,
    );
    showRunning();
  }

  // Running programs not listed yet, each with a button that lists it.
  function showRunning() {
    const names = view.running;
    const listed = new Set(state.prefs.apps.map((app) => app.toLowerCase()));
    let rows;
    if (names === undefined) rows = note("Загружаю…");
    else if (names === null) rows = note("Не удалось получить список");
    else {
      const left = names.filter((name) => !listed.has(name.toLowerCase()));
      rows = left.length ? left.map(runningRow) : note("Все запущенные уже в списке");
    }
    replaceKeepingFocus(view.runningBox, rows);
  }

  function runningRow(name) {
    const list = () => {
      addToList("apps", name);
      loadRunning();
    };
    return listItem(name, null, pill("В список", list, "light"));
  }

  function loadRunning() {
    task("runningApps")
      .then(
        (names) => names || [],
        () => null,
      )
      .then(
        onScreen((names) => {
          view.running = names;
          showRunning();
        }),
      );
  }

  // ---- Updates and diagnostics ----

  function drawUpdates(box) {
    view.updateLine = statusLine("Проверяю наличие обновлений…");
    box.append(card(valueRow("Текущая версия", APP_VERSION)), view.updateLine);
  }

  function loadUpdates() {
    task("update")
      .then(updateVerdict, () => ["Сервер обновлений недоступен"])
      .then(onScreen((parts) => view.updateLine.replaceChildren(...parts)));
  }

  function updateVerdict(update) {
    if (!update.serverReached) return ["Не удалось связаться с сервером обновлений"];
    if (update.available) return ["Доступна версия " + update.latest, h("br"), pill("Скачать обновление", openUpdate)];
    return ["Установлена последняя версия."];
  }

  function openUpdate() {
    task("openUpdate").catch(onScreen(() => showBubble("Не удалось открыть загрузку")));
  }

  function drawDiagnostics(box) {
    view.journal = h("pre", { class: "journal" }, "Загрузка…");
    box.append(
      card(valueRow("Pellora VPN · Windows", APP_VERSION)),
      section("Журнал"),
      view.journal,
      h("div", { class: "pills" }, pill("Отправить логи", sendLogs), pill("Очистить", clearLogs)),
      note("На сервер уйдут только события и технические причины — без ключа и настроек."),
    );
  }

  function loadJournal() {
    window
      .getDiagnostics()
      .catch(() => "")
      .then(
        onScreen((text) => {
          view.journal.textContent = text || "Журнал пока пуст";
          view.journal.scrollTop = view.journal.scrollHeight;
        }),
      );
  }

  function sendLogs() {
    task("sendLogs").then(
      onScreen(() => showBubble("Логи отправлены")),
      onScreen(() => showBubble("Не удалось отправить логи — проверьте сеть")),
    );
  }

  function clearLogs() {
    task("clearLogs").then(
      onScreen(loadJournal),
      onScreen(() => showBubble("Не удалось очистить журнал")),
    );
  }

  // ---- Core views ----

  function drawProxies(box) {
    view.list = h("div", null, note("Загружаю узлы…"));
    box.append(view.list);
  }

  function loadProxies() {
    loadList("proxies", view.list, proxyRow, "Нет узлов", "Ядро недоступно — подключитесь");
  }

  function proxyRow(proxy) {
    const select = () =>
      task("selectProxy", proxy.name).then(
        onScreen(loadProxies),
        onScreen(() => showBubble("Узел сейчас недоступен")),
      );
    return radio(proxy.name, Boolean(proxy.selected), select, proxy.type);
  }

  function drawConns(box) {
    view.summary = statusLine("Загружаю…");
    view.list = h("div");
    box.append(view.summary, view.list);
  }

  // Loads the connections; skipped while the previous load is still out, so
  // that the 3-second reloads cannot pile up in the program's task queue.
  function loadConns() {
    if (state.connsLoading) return;
    state.connsLoading = true;
    task("conns")
      .then(onScreen(showConns), onScreen(showConnsFailure))
      .finally(() => {
        state.connsLoading = false;
      });
  }

  function showConns(snapshot) {
    const conns = snapshot.conns || [];
    const totals = " · ↑ " + formatSpeed(snapshot.upload) + " · ↓ " + formatSpeed(snapshot.download);
    setText(view.summary, "Активно: " + conns.length + totals);
    replaceKeepingFocus(view.list, conns.length ? conns.map(connItem) : note("Нет активных подключений"));
  }

  function showConnsFailure() {
    setText(view.summary, "Ядро недоступно — подключитесь");
    view.list.replaceChildren();
  }

  function connItem(conn) {
    const traffic = conn.rule + " · ↑ " + formatSpeed(conn.upload) + " · ↓ " + formatSpeed(conn.download);
    const close = () =>
      task("closeConn", String(conn.id)).then(
        onScreen(loadConns),
        onScreen(() => showBubble("Не удалось закрыть соединение")),
      );
    return listItem(conn.host || conn.id, traffic, closeButton("Закрыть", close));
  }

  function reloadConns() {
    if (state.page === "conns") loadConns();
  }

  function drawRules(box) {
    view.list = h("div", null, note("Загружаю правила…"));
    box.append(view.list);
  }

  const ruleItems = (rules) => (rules && rules.length ? rules.map((rule) => listItem(rule)) : note("Нет правил"));

  // The core's active rules, or, without a running core, the rules the next
  // connection will use.
  function loadRules() {
    task("rules").then(
      onScreen((rules) => replaceKeepingFocus(view.list, ruleItems(rules))),
      onScreen(loadPlannedRules),
    );
  }

  function loadPlannedRules() {
    task("plannedRules").then(
      onScreen((rules) =>
        replaceKeepingFocus(
          view.list,
          note("Ядро не подключено. Ниже — правила, которые применятся при следующем подключении:"),
          ruleItems(rules),
          h(
            "div",
            { class: "pills" },
            pill("Редактировать", () => go("routing"), "light"),
          ),
        ),
      ),
      onScreen(() => view.list.replaceChildren(note("Не удалось загрузить"))),
    );
  }

  function drawProfiles(box) {
    view.port = h("span", { class: "value" });
    view.list = h("div");
    box.append(
      card(h("div", { class: "row" }, h("span", { class: "label" }, "Локальный порт"), view.port)),
      section("История"),
      view.list,
    );
  }

  function loadProfiles() {
    task("mixedPort")
      .then(
        (reply) => (reply && reply.port ? "127.0.0.1:" + reply.port : "—"),
        () => "—",
      )
      .then(onScreen((text) => setText(view.port, text)));
    loadList("profiles", view.list, profileItem, "Пока нет подключений", "Не удалось загрузить");
  }

  function profileItem(profile) {
    return listItem(profile.free ? "● free" : joinNonEmpty(flag(profile.country), profile.service), profile.at);
  }

  // ---- Start ----

  function bindControls() {
    $("keyShortcut").append(icon("Lock"));
    $("back").append(icon("Back"));
    $("menu").addEventListener("click", () => go("settings"));
    $("keyShortcut").addEventListener("click", () => go("key"));
    $("power").addEventListener("click", togglePower);
    $("country").addEventListener("click", openCountrySheet);
    $("updateNotice").addEventListener("click", () => go("updates"));
    $("back").addEventListener("click", goBack);
    $("sheetClose").addEventListener("click", closeSheet);
    $("shade").addEventListener("click", (event) => {
      if (event.target === event.currentTarget) closeSheet();
    });
    document.addEventListener("keydown", onKeyDown);
    window.addEventListener("focus", updateNotice);
  }

  async function start() {
    state.prefs = fillGaps(await window.loadSettings());
    bindControls();
    field.visible = true;
    drawHome();
    await poll();
    setInterval(poll, STATUS_POLL_MS);
    setInterval(reloadConns, CONNS_RELOAD_MS);
    setTimeout(updateNotice, FIRST_UPDATE_NOTICE_MS);
  }

  start();
})();
