// The stand-in page until the interface is built: asks the native side for
// its bootstrap record and shows the product, version and platform.
const root = document.getElementById('root');

function show(lines) {
  const box = document.createElement('main');
  box.className = 'card';
  const mark = document.createElement('img');
  mark.className = 'brand-mark';
  mark.src = '/assets/brand.png';
  mark.alt = '';
  box.append(mark);
  for (const [tag, text, id] of lines) {
    const el = document.createElement(tag);
    el.textContent = text;
    if (id) el.id = id;
    box.append(el);
  }
  root.replaceChildren(box);
}

const bridge = window.__WEBVIEW__;
if (!bridge) {
  show([['h1', 'Palvo'], ['p', 'The native bridge is not available.', 'status']]);
} else {
  bridge
    .invoke('bootstrap', {})
    .then((boot) => {
      document.documentElement.dataset.bootstrapped = 'true';
      show([
        ['h1', 'Palvo'],
        ['p', `Version ${boot.version} · ${boot.osName} ${boot.osVersion} · ${boot.arch}`, 'status'],
        ['p', 'The interface is being built. 界面正在构建中。'],
      ]);
    })
    .catch((error) => {
      document.documentElement.dataset.bootstrapped = 'error';
      show([['h1', 'Palvo'], ['p', `Start-up failed: ${error}`, 'status']]);
    });
  bridge.listen('palvo://navigate', (event) => {
    document.documentElement.dataset.page = String(event.payload);
  });
}
