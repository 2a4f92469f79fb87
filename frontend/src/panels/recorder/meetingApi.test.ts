import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../../core/bridge', () => ({ invokeCommand: () => Promise.reject('no host'), hostValue: () => undefined }));

const { configureRecorder, meetingFetch, meetingPath, readJsonObject, recorderName, statusOnly } = await import('./meetingApi');
const { apiBase, configureServiceAccess } = await import('../../core/serviceAccess');

const fetchMock = vi.fn();
vi.stubGlobal('fetch', fetchMock);

function lastCall(): { url: string; init: RequestInit; headers: Headers } {
  const [url, init] = fetchMock.mock.calls.at(-1) as [string, RequestInit];
  return { url, init, headers: new Headers(init.headers) };
}

beforeEach(() => {
  fetchMock.mockReset();
  fetchMock.mockResolvedValue({ status: 200, json: async () => ({}) });
  configureServiceAccess({ getJwt: () => 'jwt-1', getWorkspaceId: () => 'ws 1/가' });
  configureRecorder({ getName: () => 'Ann' });
});

describe('meetingFetch', () => {
  it.each([
    ['/api/gw/meetings', '/api/gw/meetings?ws=ws%201%2F%EA%B0%80'],
    ['/api/gw/meetings/m1/transcript?lang=ko', '/api/gw/meetings/m1/transcript?lang=ko&ws=ws%201%2F%EA%B0%80'],
  ])('adds the workspace to %s', async (path, expected) => {
    await meetingFetch(path, {}, statusOnly);
    expect(lastCall().url).toBe(apiBase + expected);
  });

  it('sends the token and JSON type on every call, replacing same-named headers of the caller', async () => {
    await meetingFetch('/api/gw/meetings/m1/minutes', {}, statusOnly);
    expect(lastCall().headers.get('authorization')).toBe('Bearer jwt-1');
    expect(lastCall().headers.get('content-type')).toBe('application/json');

    await meetingFetch(
      '/api/gw/meetings',
      {
        method: 'POST',
        body: '{}',
        headers: { authorization: 'Bearer other', 'content-type': 'text/plain', 'X-Extra': '1' },
      },
      statusOnly,
    );
    const { init, headers } = lastCall();
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{}');
    expect([headers.get('authorization'), headers.get('content-type'), headers.get('x-extra')]).toEqual([
      'Bearer jwt-1',
      'application/json',
      '1',
    ]);
  });

  it('reads the getters at each call', async () => {
    let jwt = 'old';
    configureServiceAccess({ getJwt: () => jwt, getWorkspaceId: () => 'w' });
    jwt = 'new';
    await meetingFetch('/api/gw/meetings', {}, statusOnly);
    expect(lastCall().headers.get('authorization')).toBe('Bearer new');
  });

  it('rejects when the service is not reached', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    await expect(meetingFetch('/api/gw/meetings', {}, statusOnly)).rejects.toThrow('Failed to fetch');
  });
});

describe('helpers', () => {
  it('encodes the meeting id as one path segment', () => {
    expect(meetingPath('a/b?c', '/transcript?lang=ko')).toBe('/api/gw/meetings/a%2Fb%3Fc/transcript?lang=ko');
  });

  it.each([
    ['an object', async () => ({ id: 'm1' }), { id: 'm1' }],
    ['null', async () => null, {}],
    ['a list', async () => [1], {}],
    ['no JSON', async () => Promise.reject(new SyntaxError('bad')), {}],
  ])('reads %s as an answer object', async (_name, json, expected) => {
    expect(await readJsonObject({ status: 200, json } as unknown as Response)).toEqual(expected);
  });

  it('names the speaker "참석자" when the page knows no name', () => {
    configureRecorder({ getName: () => '' });
    expect(recorderName()).toBe('참석자');
  });
});
