export interface Widget {
  id: string;
  render(): string;
}

export class Badge implements Widget {
  constructor(public id: string, private text: string) {}
  render(): string {
    return `<span id="${this.id}">${this.text}</span>`;
  }
}
