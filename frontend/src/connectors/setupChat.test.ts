import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { typeInto, type Typing } from '../core/testing';
import { FakeHost } from '../shell/testing';

const fake = vi.hoisted(() => ({
  host: null as null | { invoke: (c: string, a?: Record<string, unknown>) => Promise<unknown> },
  upload: vi.fn(),
}));
vi.mock('../core/bridge', () => ({
  invokeCommand: (c: string, a: Record<string, unknown>) => fake.host!.invoke(c, a),
  hostValue: () => undefined,
}));
vi.mock('../conversations/attachments', () => ({ uploadToWorker: fake.upload }));

const { openConnectorActivation, closeActivation, currentActivation, checkLauncher } = await import('./activation');
const { configureServiceAccess } = await import('../core/serviceAccess');
const setup = await import('./setupChat');
const { socketEvents } = await import('../shell/socket');
const { renderMainLayout } = await import('../shell/layout');
import type { ConnectorCatalogEntry } from './connectorApi';
import type { DialogState } from './dialogState';

const ENTRY: ConnectorCatalogEntry = {
  key: 'erp',
  label: 'ERP',
  engine: 'mssql',
  fields: [
    { name: 'alias', label: '연결 별칭', required: true, secret: false },
    { name: 'user', label: '아이디', required: true, secret: false },
    { name: 'host', label: '서버주소', required: true, secret: false },
    { name: 'password', label: '암호', required: true, secret: true, helpUrl: ' https://help.example/erp ' },
    { name: 'port', label: '포트', required: true, secret: false, placeholder: '예: 600000' },
    { name: 'note', label: '메모', required: false, secret: false },
  ],
};

let host: FakeHost;
const d = () => currentActivation() as DialogState;
const chatCalls = () => host.calls.filter((c) => c.cmd === 'connector_setup_chat').map((c) => c.args.body as Record<string, unknown>);
const say = (text: string) => {
  d().chat.inputText = text;
  setup.submitChatInput(d());
};

beforeEach(() => {
  document.body.innerHTML = '<div id="app"></div>';
  host = new FakeHost();
  fake.host = host;
  fake.upload.mockReset();
  configureServiceAccess({ getJwt: () => 'jwt', getWorkspaceId: () => 'ws-2' });
  host.answers = {
    connector_launcher_status: { status: 200, body: { devices: [{ deviceId: 'dev-1', online: true }] } },
    connector_discover: { status: 200, body: { candidates: [] } },
    connector_setup_chat: {
      status: 200,
      body: { reply: '  값을 알려 주세요.  ', actions: [{ type: 'help', url: 'https://x' }, 'bad', { url: 'y' }] },
    },
  };
});

afterEach(() => {
  closeActivation();
  vi.useRealTimers();
});

async function openForm(entry = ENTRY, onDelegate?: () => void) {
  openConnectorActivation(entry, { orgId: 'ws-2', getLocale: () => 'ko', onActivated: () => {}, onDelegate });
  await vi.waitFor(() => expect(d().state).toBe('form'));
  await vi.waitFor(() => expect(d().discovery?.busy).toBe(false));
}

describe('asking order', () => {
  it('plain fields first, then user-like and secret ones, in catalogue order; alias and optional never', async () => {
    await openForm();
    expect(setup.askOrder(d()).map((f) => f.name)).toEqual(['host', 'port', 'user', 'password']);
    d().values.host = '10.0.0.5';
    d().autoFilled.add('host');
    expect(setup.askOrder(d()).map((f) => f.name)).toEqual(['port', 'user', 'password']);
  });

  it('each field is asked once, with the translated label and the scan line', async () => {
    await openForm();
    await vi.waitFor(() => expect(chatCalls()).toHaveLength(1));
    const body = chatCalls()[0];
    expect(Object.keys(body)).toEqual(['connectorId', 'deviceId', 'messages', 'instr', 'evidence', 'helpUrl']);
    expect(body.helpUrl).toBe('https://help.example/erp');
    const instr = String(body.instr).split('\n');
    expect(instr).toHaveLength(6);
    expect(instr[1]).toContain('설치된 시스템은 찾지 못했다');
    expect(instr[2]).toBe('아직 받아야 할 값(순서대로): 서버주소, 포트, 아이디, 암호');
    setup.askNextField(d());
    expect(chatCalls()).toHaveLength(1);
    await vi.waitFor(() => expect(d().chat.messages.at(-1)?.text).toBe('값을 알려 주세요.'));
    expect(d().chat.messages.at(-1)?.actions).toEqual([{ type: 'help', url: 'https://x' }]);
  });
});

describe('answers', () => {
  it('a question ends in "?" and goes to the agent; a plain text becomes the value', async () => {
    await openForm();
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    say('10.0.0.5');
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    say('포트는 어디서 보나요?');
    expect(d().values.port).toBeUndefined();
    await vi.waitFor(() => expect(chatCalls().at(-1)?.instr).toBe(setup.connectorAgentInstructions));
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    say('1433');
    expect(d().values).toMatchObject({ host: '10.0.0.5', port: '1433' });
  });

  it('a secret ending in "?" is still the value and the agent only ever sees dots', async () => {
    await openForm();
    Object.assign(d().values, { host: 'h', port: '1', user: 'sa' });
    d().chat.lastAsked = '';
    setup.askNextField(d());
    await vi.waitFor(() => expect(d().chat.lastAsked).toBe('erp:password'));
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    expect(
      d()
        .chat.messages.at(-1)
        ?.actions?.map((a) => a.type),
    ).toEqual(['delegate', 'help']);
    expect((document.querySelector('.ca-input') as HTMLInputElement).type).toBe('password');
    host.answers.connector_credential_session = { status: 500, body: {} };
    say('pa ss?');
    expect(d().chat.messages.map((m) => m.text)).toContain('●●●●●●');
    expect(d().chat.messages.at(-1)?.text).toBe('다 받았어요 — 바로 연결할게요.');
    expect(JSON.stringify(chatCalls())).not.toContain('pa ss');
    await vi.waitFor(() => expect(host.commands()).toContain('connector_credential_session'));
  });

  it('a value typed before the agent asks drops the late question and asks the next field', async () => {
    const answers: ((v: unknown) => void)[] = [];
    host.answers.connector_setup_chat = () => new Promise((r) => answers.push(r));
    await openForm();
    await vi.waitFor(() => expect(d().chat.waiting).toBe(true));
    say('10.0.0.5');
    expect(d().chat.lastAsked).toBe('erp:port');
    answers[0]({ status: 200, body: { reply: '서버주소를 알려 주세요.' } });
    await new Promise((r) => setTimeout(r, 20));
    expect(d().chat.messages.map((m) => m.text)).not.toContain('서버주소를 알려 주세요.');
    expect(d().chat.waiting).toBe(true);
  });

  it("a value answered in the chat shows in the values row's field the user had emptied for it", async () => {
    await openForm();
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    const field = typeIn('.ca-value-input[data-field="port"]', '', [0, 0]).field;
    document.querySelector<HTMLElement>('.ca-input')!.focus();
    Object.assign(d().values, { host: 'h' });
    d().chat.lastAsked = '';
    setup.askNextField(d());
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    say('5432');
    expect([d().values.port, field.isConnected, field.value]).toEqual(['5432', true, '5432']);
  });

  it('a failed question falls back to the fixed prompt with its example', async () => {
    host.answers.connector_setup_chat = { status: 502, body: {} };
    await openForm();
    Object.assign(d().values, { host: 'h' });
    d().chat.lastAsked = '';
    setup.askNextField(d());
    await vi.waitFor(() => expect(d().chat.messages.at(-1)?.text).toBe('포트 — 여기 채팅에 입력해 주세요. (예: 예: 600000)'));
  });
});

describe('free questions with files', () => {
  const file = (name: string, size: number) => new File([new Uint8Array(size)], name, { type: 'image/png' });

  it('limits the list to eight, marks empty or oversized files and blocks the send until removed', async () => {
    fake.upload.mockImplementation(async (name: string) => ({ key: 'k-' + name, name, mediaType: 'image/png', size: 3 }));
    await openForm();
    const big = { name: 'big.png', size: setup.MAX_ATTACHMENT_BYTES + 1, type: 'image/png' } as File;
    await setup.addChatAttachments(d(), [file('empty.png', 0), big, ...Array.from({ length: 8 }, (_, i) => file(`f${i}.png`, 3))]);
    expect(d().chat.attachments).toHaveLength(8);
    expect(
      d()
        .chat.attachments.slice(0, 2)
        .map((a) => a.status),
    ).toEqual(['error', 'error']);
    expect((document.querySelector('.ca-send') as HTMLButtonElement).disabled).toBe(true);
    expect(document.querySelector('.ca-att')?.textContent).toContain('업로드 실패');
    for (const id of ['att1', 'att2']) (document.querySelector(`.ca-att-remove[data-att="${id}"]`) as HTMLElement).click();
    expect((document.querySelector('.ca-send') as HTMLButtonElement).disabled).toBe(false);
  });

  it('files without text send the fixed content and wait at most 90 s', async () => {
    fake.upload.mockResolvedValue({ key: 'k1', name: 'shot.png', mediaType: 'image/png', size: 3 });
    await openForm();
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    await setup.addChatAttachments(d(), [file('shot.png', 3)]);
    vi.useFakeTimers();
    host.answers.connector_setup_chat = () => new Promise(() => {});
    say('');
    const body = chatCalls().at(-1)!;
    expect((body.messages as { content: string }[]).at(-1)?.content).toBe('첨부한 파일을 확인해 주세요.');
    expect(body.attachments).toEqual([{ key: 'k1', name: 'shot.png', mediaType: 'image/png', size: 3 }]);
    await vi.advanceTimersByTimeAsync(setup.FILES_TIMEOUT_MS);
    expect(d().chat.waiting).toBe(false);
    expect(d().chat.messages.at(-1)?.text).toBe('지금은 답변을 가져오지 못했습니다. 잠시 후 다시 시도하세요.');
  });
});

// The values row open on the port (1433), the user in the field `sel` with
// `typed` in it, [from, to] selected and a composition open.
function typeIn(sel: string, typed: string, at: [number, number]): Typing {
  d().values.port = '1433';
  d().chat.valuesExpanded = true;
  d().render();
  return typeInto(document.querySelector<HTMLInputElement>(sel)!, typed, at);
}

describe('a helper reply while the user types', () => {
  // The user is in one of the dialog's fields, with part of its text selected
  // and a composition open, when the helper's reply arrives and the dialog is
  // drawn anew: the field is the same element, in the same place, with the
  // focus, its text, caret and selection, and nothing written into it.
  it.each<[string, string, string, [number, number]]>([
    ['a value being edited', '.ca-value-input[data-field="port"]', '14330', [1, 3]],
    ['the chat input', '.ca-input', 'hello world', [2, 5]],
    ['the chat input, caret in the middle', '.ca-input', 'hello world', [4, 4]],
  ])('%s keeps its element, the focus, its text, caret and selection', async (_name, sel, typed, at) => {
    let answer: (v: unknown) => void = () => {};
    host.answers.connector_setup_chat = () => new Promise((r) => (answer = r));
    await openForm();
    await vi.waitFor(() => expect(d().chat.waiting).toBe(true));
    const typing = typeIn(sel, typed, at);
    answer({ status: 200, body: { reply: '서버주소를 알려 주세요.' } });
    await vi.waitFor(() => expect(d().chat.messages.at(-1)?.text).toBe('서버주소를 알려 주세요.'));
    // Through the reply's reveal to its end.
    await vi.waitFor(() => expect(d().chat.reveal).toBeNull());
    expect(typing.now()).toEqual(typing.asTyped);
  });
});

describe('other answers that redraw the dialog while the user types', () => {
  // Each answer comes while the user is in a field with part of its text
  // selected and a composition open; the field keeps its element, the focus,
  // the text, caret and selection.
  const answers: [string, () => Promise<void>][] = [
    [
      "an attached file's upload",
      async () => {
        let uploaded: (v: unknown) => void = () => {};
        fake.upload.mockImplementation(() => new Promise((r) => (uploaded = r)));
        const adding = setup.addChatAttachments(d(), [new File(['abc'], 'shot.png', { type: 'image/png' })]);
        uploaded({ key: 'k1', name: 'shot.png', mediaType: 'image/png', size: 3 });
        await adding;
      },
    ],
    ['a look at the launcher', () => checkLauncher(d())],
    // The dialog stands on the main window's root, beside the window that
    // is drawn again there.
    ['the main window drawn again in place', async () => renderMainLayout()],
  ];
  beforeEach(() => renderMainLayout());
  const fields: [string, string, string, [number, number]][] = [
    ['a value being edited', '.ca-value-input[data-field="port"]', '14330', [1, 3]],
    ['a value emptied to be typed anew', '.ca-value-input[data-field="port"]', '', [0, 0]],
    ['the chat input', '.ca-input', 'hello world', [2, 5]],
  ];
  const cases = answers.flatMap(([answer, come]) =>
    fields.map(([field, sel, typed, at]) => [answer, field, sel, typed, at, come] as const),
  );
  it.each(cases)('%s, typing in %s', async (_answer, _field, sel, typed, at, come) => {
    await openForm();
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    const typing = typeIn(sel, typed, at);
    await come();
    expect(typing.now()).toEqual(typing.asTyped);
  });
});

describe('a field never changes kind under the user', () => {
  // Host and port are found by the system search; the password is the only
  // value asked then.
  const FOUND: ConnectorCatalogEntry = {
    key: 'erp',
    label: 'ERP',
    engine: 'mssql',
    fields: [
      { name: 'host', label: '서버주소', required: true, secret: false },
      { name: 'port', label: '포트', required: true, secret: false },
      { name: 'password', label: '암호', required: true, secret: true },
    ],
  };
  const candidates = { status: 200, body: { candidates: [{ engine: 'mssql', host: '10.0.0.5', port: 1433 }] } };
  const input = () => document.querySelector<HTMLInputElement | HTMLTextAreaElement>('.ca-input')!;
  const portField = () => document.querySelector<HTMLInputElement>('.ca-value-input[data-field="port"]')!;
  const setPort = (v: string) => {
    portField().value = v;
    portField().dispatchEvent(new Event('input', { bubbles: true }));
  };
  const enter = (el: Element) => el.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));

  // Each case: the chat input is plain while the user types a question in
  // it, then (`turn`) the password becomes the value asked and the dialog is
  // drawn.
  it.each<[string, () => Promise<() => Promise<void>>]>([
    [
      'the system search fills host and port',
      async () => {
        let found: (v: unknown) => void = () => {};
        host.answers.connector_discover = () => new Promise((r) => (found = r));
        openConnectorActivation(FOUND, { orgId: 'ws-2', getLocale: () => 'ko', onActivated: () => {} });
        await vi.waitFor(() => expect(d().discovery?.busy).toBe(true));
        return async () => {
          found(candidates);
          await vi.waitFor(() => expect(d().chat.lastAsked).toBe('erp:password'));
        };
      },
    ],
    [
      'the port asked again is typed into the values row',
      async () => {
        host.answers.connector_discover = candidates;
        await openForm(FOUND);
        await vi.waitFor(() => expect(d().chat.lastAsked).toBe('erp:password'));
        d().chat.valuesExpanded = true;
        d().render();
        setPort('');
        d().render();
        expect(input()).toBeInstanceOf(HTMLTextAreaElement);
        return async () => {
          setPort('1433');
          await checkLauncher(d());
        };
      },
    ],
  ])('%s: the question stays visible in the same field and goes as the free question it was', async (_name, setUp) => {
    const turn = await setUp();
    const typing = typeInto(input(), 'which one is mine', [6, 9]);
    await turn();
    expect(typing.now()).toEqual(typing.asTyped);
    expect(input()).toBe(typing.field);
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    typing.field.dispatchEvent(new CompositionEvent('compositionend', { bubbles: true }));
    enter(typing.field);
    expect(d().values.password).toBeUndefined();
    expect(
      d()
        .chat.messages.filter((m) => m.role === 'user')
        .map((m) => m.text),
    ).toEqual(['which one is mine']);
    await vi.waitFor(() => expect(chatCalls().at(-1)?.instr).toBe(setup.connectorAgentInstructions));
    // Sent, the masked input comes for the password, empty.
    expect([input().type, input().value]).toEqual(['password', '']);
  });

  it('a secret half typed never shows in the plain input that comes when a plain value is asked again', async () => {
    host.answers.connector_discover = candidates;
    await openForm(FOUND);
    await vi.waitFor(() => expect(d().chat.lastAsked).toBe('erp:password'));
    d().chat.valuesExpanded = true;
    d().render();
    typeInto(input(), 'hunter2');
    portField().focus();
    setPort('');
    await checkLauncher(d());
    expect([input() instanceof HTMLTextAreaElement, input().value, d().chat.inputText]).toEqual([true, '', '']);
    input().focus();
    enter(input());
    expect(document.querySelector('.ca-panel')?.innerHTML).not.toContain('hunter2');
    expect(JSON.stringify([d().chat.messages, d().values, host.calls])).not.toContain('hunter2');
  });
});

describe('worker progress', () => {
  it('shows beside the typing dots only while an agent turn runs', async () => {
    socketEvents.setupProgress.event(setup.reportSetupProgress);
    socketEvents.setupProgress.fire('아무도 기다리지 않음');
    let answer: (v: unknown) => void = () => {};
    host.answers.connector_setup_chat = () => new Promise((r) => (answer = r));
    await openForm();
    await vi.waitFor(() => expect(document.querySelector('.ca-typing')).not.toBeNull());
    socketEvents.setupProgress.fire('DB 목록을 확인하는 중');
    expect(document.querySelector('.ca-wave-label')?.textContent).toBe('DB 목록을 확인하는 중');
    answer({ status: 200, body: { reply: '네' } });
    await vi.waitFor(() => expect(d().chat.waiting).toBe(false));
    socketEvents.setupProgress.fire('늦은 진행');
    expect(d().chat.progressText).toBeNull();
  });
});

describe('the searching line', () => {
  // The scan answers only when the test says; 3 s and 6 s are the scans'
  // lengths seen against a real service.
  it.each([3000, 6000])('types itself out while a scan of %i ms runs, with the live dot in the header', async (scanMs) => {
    vi.useFakeTimers();
    let scanDone: (v: unknown) => void = () => {};
    host.answers.connector_discover = () => new Promise((r) => (scanDone = r));
    host.answers.connector_setup_chat = () => new Promise(() => {});
    openConnectorActivation(ENTRY, { orgId: 'ws-2', getLocale: () => 'ko', onActivated: () => {}, onDelegate: undefined });
    await vi.advanceTimersByTimeAsync(0);
    expect([d().state, d().discovery?.busy]).toEqual(['form', true]);
    const text = '이 PC에서 설치된 시스템을 찾고 있어요…';
    const line = () => document.querySelector<HTMLElement>('.ca-searching');
    const head = () => document.querySelector<HTMLElement>('.ca-head');
    // Before its first characters the dots stand in for it.
    expect([line()?.hidden, !!document.querySelector('.ca-typing')]).toEqual([true, true]);
    expect(head()?.querySelector('.ca-live')?.getAttribute('title')).toBe(text);
    await vi.advanceTimersByTimeAsync(setup.REVEAL_STEP_MS);
    expect([line()?.hidden, line()?.textContent, !!document.querySelector('.ca-typing')]).toEqual([false, text.slice(0, 2), false]);
    await vi.advanceTimersByTimeAsync(scanMs - setup.REVEAL_STEP_MS);
    expect([line()?.textContent, head()?.textContent]).toEqual([text, '커넥터 에이전트' + text]);
    scanDone({ status: 200, body: { candidates: [] } });
    await vi.advanceTimersByTimeAsync(0);
    expect([line(), head()?.querySelector('.ca-live')]).toEqual([null, null]);
  });
});
