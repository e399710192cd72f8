// A scripted native side for looking at the built interface in a plain
// WebKitGTK browser (design review only; the program never loads this).
// The query chooses the scene: lang=en|zh, setup=1 (first run), fail=1.
(function () {
  var query = new URLSearchParams(location.search);
  var lang = query.get('lang') === 'zh' ? 'zh' : 'en';
  var listeners = {};
  var nextId = 1;
  function item(category, label, path, size, lock) {
    return { path: '/Users/ada/' + path, displayPath: '~/' + path, kind: 'path', size: size, allocated: size,
      onDisk: size, category: category, label: label, ruleId: 'r', selected: !lock, lock: lock || null, note: null };
  }
  var scan = { scanId: 'scan', items: [
    item('system-junk', 'Temporary files', 'Library/Caches/TemporaryItems', 734003200),
    item('app-caches', 'Editor cache', 'Library/Caches/com.example.editor', 1288490188),
    item('app-caches', 'Viewer cache', 'Library/Caches/com.example.viewer', 210763776, 'app-running'),
    item('browser-caches', 'Browser cache', 'Library/Caches/com.example.browser', 903872512),
    item('logs', 'Old logs', 'Library/Logs/old', 52428800),
    item('developer', 'Simulator caches', 'Library/Developer/CoreSimulator/Caches', 3221225472),
    item('trash', 'Trash', '.Trash', 157286400) ], total: 0, totalSelected: 0, selectedCount: 0, unreadable: 0, elapsedMs: 900 };
  var settings = { deleteMode: 'trash', whitelist: [], purgeRoots: [], purgeMinAgeDays: 14, showAllocated: true,
    language: lang, historyKeep: 60, setupReviewed: query.get('setup') !== '1', errors: [] };
  var answers = {
    bootstrap: function () {
      if (query.get('fail') === '1') throw 'The settings folder could not be read: permission denied (os error 13)';
      return { version: '0.1.3', platform: 'macos', osName: 'macOS', osVersion: '14.5', hardware: 'MacBook Pro (14-inch, 2023)',
        arch: 'x86_64', language: lang, configPath: '~/Library/Application Support/palvo/config.toml',
        historyPath: '~/Library/Application Support/palvo/history', updateFeedUrl: 'http://127.0.0.1/feed',
        updateCheckEnabled: true, settings: settings };
    },
    permission_status: function () { return { fullDiskAccess: 'denied' }; },
    settings_save: function (args) { return Object.assign({}, settings, args.patch); },
    system_snapshot: function () { return new Promise(function () {}); },
    cancel_job: function () { return true; },
    cleanup_scan: function (args) {
      var bench = Number(query.get('bench') || 0);
      if (bench > 0) return flood(args.jobId, bench);
      var total = 40;
      return new Promise(function (resolve) {
        var done = 0;
        var timer = setInterval(function () {
          done += 1;
          emit('palvo://progress', { jobId: args.jobId, kind: 'cleanup', event: 'tick', phase: null, detail: null,
            done: done, total: total, subject: '~/Library/Caches/item-' + done, freed: null });
          if (done === total) { clearInterval(timer); resolve(scan); }
        }, 10);
      });
    },
  };
  // Sends `count` progress events, `per` of them in each task (query
  // "per", 1,000 by default), then answers the scan.
  function flood(jobId, count) {
    var per = Number(query.get('per') || 1000);
    return new Promise(function (resolve) {
      var channel = new MessageChannel();
      var done = 0;
      // Gaps between the starts of two delivery tasks: whatever else the
      // page does in between (rendering included) shows up here as a stall.
      var stats = (window.__floodStats = { gaps: [], last: performance.now() });
      channel.port1.onmessage = function () {
        var now = performance.now();
        stats.gaps.push(now - stats.last);
        stats.last = now;
        for (var i = 0; i < per && done < count; i++) {
          done += 1;
          emit('palvo://progress', { jobId: jobId, kind: 'cleanup', event: 'tick', phase: null, detail: null,
            done: done, total: count, subject: '~/Library/Caches/item-' + done, freed: null });
        }
        if (done < count) channel.port2.postMessage(0);
        else resolve(scan);
      };
      channel.port2.postMessage(0);
    });
  }
  function emit(event, payload) {
    Object.keys(listeners).forEach(function (id) {
      var entry = listeners[id];
      if (entry.event === event) entry.handler({ event: event, id: Number(id), payload: payload });
    });
  }
  window.__previewEmit = emit;
  window.__WEBVIEW__ = {
    invoke: function (command, args) {
      var answer = answers[command];
      if (!answer) return Promise.reject('Command ' + command + ' not found');
      try { return Promise.resolve(answer(args)); } catch (error) { return Promise.reject(error); }
    },
    listen: function (event, handler) {
      var id = nextId++;
      listeners[id] = { event: event, handler: handler };
      return Promise.resolve(function () { delete listeners[id]; });
    },
    dialog: { open: function () { return Promise.resolve(null); } },
  };
})();
