// The session's user-facing texts, quoted exactly where the customer sees them.
export const TEXT = {
  initial: "지원 받기를 누르면 접속 코드가 발급됩니다.",
  connecting: "시그널링 서버에 연결 중…",
  created: "접속 코드를 지원자에게 알려주세요. 연결을 기다리는 중…",
  join_request_who: (org: string, name: string) =>
    `${org} ${name} 님이 접속을 요청했습니다. 맞는지 확인한 뒤 승인해 주세요.`,
  join_request: "지원자가 접속을 요청했습니다. 승인하면 바로 화면이 공유됩니다.",
  live: "원격 지원이 진행 중입니다. 언제든지 즉시 종료할 수 있습니다.",
  approving: "화면 공유를 시작하는 중입니다…",
  capture_failed: (e: string) => `화면 캡처를 시작하지 못했습니다: ${e}`,
  share_failed: "화면 공유를 시작하지 못했습니다.",
  prepare_failed: (e: string) => `연결 준비에 실패했습니다: ${e}`,
  early_signal: "연결 준비가 끝나기 전에 응답이 도착했습니다. 다시 시도해 주세요.",
  peer_left: "지원자 연결이 끊어졌습니다. 같은 코드로 다시 접속을 기다립니다.",
  ended: "세션이 종료되었습니다. 지원 받기를 다시 눌러 새 코드를 받아 주세요.",
  rejected: "접속을 거절했습니다. 다시 대기 중입니다.",
  end_pressed: "지원을 종료했습니다.",
  bad_message: (e: string) => `서버 메시지를 처리하지 못했습니다: ${e}`,
  socket_failed: (url: string) => `시그널링 연결 실패: ${url}`,
  connection_lost:
    "서버와 연결이 끊어져 접속 코드가 폐기되었습니다. 지원 받기를 다시 선택해 새 코드를 받아 주세요.",
  ice_restarting: "연결이 지연되고 있어 경로를 다시 찾는 중입니다…",
  ice_failed: "연결에 실패했습니다. 즉시 종료 후 다시 시도해 주세요.",
} as const;
