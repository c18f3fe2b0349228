// The live page of kestrion-server: the state, the clients, the log and the last hour of both
// analog channels, kept current over the WebSocket /ws; a click on an output switches it
// through /api/outputs/N where the session may write. Plain JavaScript, no framework.
"use strict";

(() => {
  const kLogLines = 101;
  const kHistorySeconds = 3600;
  const kRetryMs = 2000;
  const kStateTexts = {
    connected: "Das Kestrion-Interface ist verbunden und antwortet.",
    silent: "Das Kestrion-Interface ist verbunden, antwortet aber nicht.",
    away: "Das Kestrion-Interface ist nicht erreichbar; die Verbindung wird wieder versucht.",
    disconnected: "Es ist kein Kestrion-Interface verbunden.",
  };
  const kRightsTexts = { pending: "Prüfe", none: "Keine", read: "Lesen", readwrite: "Lesen/Schr." };
  const kProtocolTexts = { tcp: "TCP", web: "Web", modbus: "Modbus/TCP", mqtt: "MQTT" };
  const kLiveTexts = {
    open: "Live-Verbindung steht.",
    closed: "Die Live-Verbindung ist unterbrochen und wird wieder aufgebaut …",
  };
  const kSwitchFailed = "Der Ausgang konnte nicht geschaltet werden: ";

  const device = document.getElementById("device");
  const stateText = document.getElementById("device-state");
  const inputs = [...document.querySelectorAll("[data-input]")];
  const outputs = [...document.querySelectorAll("[data-output]")];
  const analog = {
    a: document.querySelector('[data-analog="a"]'),
    b: document.querySelector('[data-analog="b"]'),
  };
  const clientRows = document.querySelector("#clients tbody");
  const logList = document.getElementById("log-lines");
  const live = document.getElementById("live");
  const switchError = document.getElementById("switch-error");
  const plotBox = document.getElementById("plot");

  let state = null;
  const clients = new Map();
  const history = { t: [], a: [], b: [] };
  let plot = null;

  function showState(next) {
    state = next;
    const link = next.available ? "connected" : next.link === "connected" ? "silent" : next.link;
    device.dataset.link = next.link;
    device.dataset.available = next.available ? "1" : "0";
    device.dataset.inputsValid = next.inputs_valid ? "1" : "0";
    stateText.textContent = kStateTexts[link];
    inputs.forEach((led, line) => {
      led.dataset.on = next.inputs_valid && (next.inputs >> line) & 1 ? "1" : "0";
    });
    outputs.forEach((led, line) => {
      const on = next.link === "connected" && (next.outputs >> line) & 1;
      led.dataset.on = on ? "1" : "0";
      if (led.tagName === "BUTTON") led.setAttribute("aria-pressed", on ? "true" : "false");
    });
    for (const [channel, value] of [["a", next.analog_a], ["b", next.analog_b]]) {
      const field = analog[channel];
      // As in the window: no value while away, "unbekannt" while it is not valid.
      field.dataset.value = next.analog_valid ? String(value) : "";
      field.textContent = next.analog_valid ? String(value) : next.link === "away" ? "" : "unbekannt";
    }
  }

  function clientKey(client) {
    return client.protocol + " " + client.address + " " + client.port;
  }

  function showClients() {
    const rows = [];
    for (const client of clients.values()) {
      const row = document.createElement("tr");
      for (const text of [kProtocolTexts[client.protocol] || client.protocol, client.address,
        String(client.port), kRightsTexts[client.rights] || client.rights]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.appendChild(cell);
      }
      row.dataset.protocol = client.protocol;
      rows.push(row);
    }
    clientRows.replaceChildren(...rows);
  }

  function addLog(line) {
    const item = document.createElement("li");
    const time = document.createElement("time");
    const when = new Date(line.time);
    time.dateTime = when.toISOString();
    time.textContent = when.toLocaleTimeString("de-DE");
    item.dataset.severity = String(line.severity);
    item.append(time, document.createTextNode(line.text));
    const atBottom = logList.scrollTop + logList.clientHeight >= logList.scrollHeight - 4;
    logList.appendChild(item);
    while (logList.children.length > kLogLines) logList.firstElementChild.remove();
    logList.dataset.lines = String(logList.children.length);
    if (atBottom) logList.scrollTop = logList.scrollHeight;
  }

  function clock(seconds) {
    return new Date(seconds * 1000).toLocaleTimeString("de-DE");
  }

  function makePlot() {
    if (plot || typeof uPlot === "undefined") return;
    const width = Math.max(plotBox.clientWidth, 280);
    plot = new uPlot({
      width,
      height: 220,
      scales: { x: { time: true }, y: { range: [0, 255] } },
      series: [
        { label: "Zeit", value: (u, t) => (t == null ? "–" : clock(t)) },
        { label: "Kanal A", stroke: "#c00000", width: 1.5, points: { show: true, size: 3 } },
        { label: "Kanal B", stroke: "#0050c0", width: 1.5, points: { show: true, size: 3 } },
      ],
      axes: [{ values: (u, ticks) => ticks.map(clock) }, { values: (u, ticks) => ticks.map(String) }],
    }, [history.t, history.a, history.b], plotBox);
    new ResizeObserver(() => {
      plot.setSize({ width: Math.max(plotBox.clientWidth, 280), height: 220 });
    }).observe(plotBox);
  }

  function drawPlot() {
    makePlot();
    if (!plot) return;
    plot.setData([history.t, history.a, history.b]);
    plotBox.dataset.points = String(history.t.length);
  }

  function addSample(sample) {
    const last = history.t.length - 1;
    if (last >= 0 && history.t[last] >= sample.t) {
      history.a[last] = sample.a;
      history.b[last] = sample.b;
    } else {
      history.t.push(sample.t);
      history.a.push(sample.a);
      history.b.push(sample.b);
    }
    while (history.t.length && history.t[0] <= sample.t - kHistorySeconds) {
      history.t.shift();
      history.a.shift();
      history.b.shift();
    }
    drawPlot();
  }

  function hello(message) {
    document.body.dataset.rights = message.rights;
    showState(message.state);
    clients.clear();
    for (const client of message.clients) clients.set(clientKey(client), client);
    showClients();
    logList.replaceChildren();
    for (const line of message.log) addLog(line);
    history.t = message.samples.t;
    history.a = message.samples.a;
    history.b = message.samples.b;
    drawPlot();
  }

  function receive(message) {
    switch (message.type) {
      case "hello":
        hello(message);
        break;
      case "state":
        showState(message.state);
        break;
      case "client":
        if (message.change === "gone") clients.delete(clientKey(message.client));
        else clients.set(clientKey(message.client), message.client);
        showClients();
        break;
      case "log":
        addLog(message.line);
        break;
      case "sample":
        addSample(message.sample);
        break;
    }
  }

  function connect() {
    const socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") +
      location.host + "/ws");
    socket.onopen = () => {
      live.dataset.live = "1";
      live.textContent = kLiveTexts.open;
    };
    socket.onmessage = (event) => receive(JSON.parse(event.data));
    socket.onclose = () => {
      live.dataset.live = "0";
      live.textContent = kLiveTexts.closed;
      // An ended session shows the login page again; anything else is tried again.
      fetch("/api/state", { credentials: "same-origin", cache: "no-store" })
        .then((response) => {
          if (response.status === 401) location.reload();
          else setTimeout(connect, kRetryMs);
        })
        .catch(() => setTimeout(connect, kRetryMs));
    };
  }

  function switchOutput(button) {
    const line = button.dataset.output;
    button.disabled = true;
    switchError.hidden = true;
    fetch("/api/outputs/" + line, {
      method: "POST",
      credentials: "same-origin",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ on: button.dataset.on !== "1" }),
    }).then(async (response) => {
      if (response.status === 401) return location.reload();
      const body = await response.json().catch(() => ({}));
      if (!response.ok) throw new Error(body.error || response.statusText);
      showState(Object.assign({}, state || {}, body, {
        link: body.available ? "connected" : (state || {}).link,
        inputs_valid: (state || {}).inputs_valid, analog_valid: (state || {}).analog_valid,
      }));
    }).catch((error) => {
      switchError.textContent = kSwitchFailed + error.message;
      switchError.hidden = false;
    }).finally(() => {
      button.disabled = false;
    });
  }

  for (const led of outputs) {
    if (led.tagName === "BUTTON") led.addEventListener("click", () => switchOutput(led));
  }
  // Before the first message: the state as the page was served.
  showState({
    link: device.dataset.link, available: device.dataset.available === "1",
    inputs_valid: device.dataset.inputsValid === "1",
    analog_valid: analog.a.dataset.value !== "",
    inputs: inputs.reduce((bits, led, line) => bits | (led.dataset.on === "1" ? 1 << line : 0), 0),
    outputs: outputs.reduce((bits, led, line) => bits | (led.dataset.on === "1" ? 1 << line : 0), 0),
    analog_a: Number(analog.a.dataset.value || 0), analog_b: Number(analog.b.dataset.value || 0),
  });
  connect();
})();
