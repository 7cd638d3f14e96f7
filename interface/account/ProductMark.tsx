import { AppLogo } from '../shell/icons';

export function ProductMark() {
  return (
    <div className="login__mark">
      <AppLogo width={72} height={72} />
      <span className="login__mark-name">Quillet</span>
    </div>
  );
}
