import { Badge } from './widget';

export const View = (props: { id: string }) => <div className="panel">{new Badge(props.id, 'new').render()}</div>;
